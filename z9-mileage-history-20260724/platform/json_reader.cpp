/*
 * Parses JSON by recursive descent in one forward pass, and builds and queries the values that
 * result. The parser's position is its only changing state: value() looks at one character and
 * hands over to the method for that form, and each method leaves the position just past what it
 * consumed. Failures return at once through every level with the byte offset at which they were
 * made. Numbers stay text until integer() converts them.
 */
#include "platform/json_reader.h"

#include <charconv>

#include <fmt/format.h>

#include "platform/text_quote.h"
#include "platform/unicode_text.h"

namespace {

// Bounds the recursion of value(), object() and array(), and with it the stack that nested input
// can use. The outermost container opens at depth 0 and the 64th at depth 63, so a 65th is
// refused.
constexpr int maxDepth = 64;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<JsonValue> document() {
    auto value = this->value(0);
    if (!value) return value;
    skipSpace();
    if (at_ != text_.size()) return fail("text after the value");
    return value;
  }

 private:
  // Reports the current at_, so a caller that has moved past the culprit must step back first.
  // Errors from nested calls are passed on with failure() instead, which keeps their own offset.
  std::unexpected<Error> fail(std::string_view what) const {
    return failure(fmt::format("JSON at byte {}: {}", at_, what));
  }

  void skipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                  text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  // Moves only on a full match. Near the end of the text substr yields a shorter piece, which
  // simply compares unequal.
  bool take(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // `depth` is the number of containers already open around this value. The first character
  // decides the form, so no backtracking is needed.
  Result<JsonValue> value(int depth) {
    skipSpace();
    if (at_ == text_.size()) return fail("unexpected end");
    const char c = text_[at_];
    if (c == '{' || c == '[') {
      if (depth == maxDepth) return fail("nested too deeply");
      return c == '{' ? object(depth + 1) : array(depth + 1);
    }
    if (c == '"') {
      auto text = string();
      if (!text) return failure(text.error());
      return JsonValue::ofString(std::move(*text));
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    // The character after the word is not looked at here: for "truex" the value is accepted and
    // the caller then fails on the "x".
    if (take("true")) return JsonValue::ofBoolean(true);
    if (take("false")) return JsonValue::ofBoolean(false);
    if (take("null")) return JsonValue();
    return fail("unexpected character");
  }

  Result<JsonValue> object(int depth) {
    ++at_;  // {
    std::vector<JsonValue::Member> members;
    skipSpace();
    // An empty object must be caught before the loop, which demands a member after the brace and
    // after each comma. That is also why a trailing comma fails.
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      return JsonValue::ofObject(std::move(members));
    }
    for (;;) {
      skipSpace();
      if (at_ == text_.size()) return fail("unexpected end");
      if (text_[at_] != '"') return fail("expected a member name");
      const std::size_t nameAt = at_;
      auto name = string();
      if (!name) return failure(name.error());
      for (const auto& member : members) {
        if (member.first == *name) {
          at_ = nameAt;
          return fail("duplicate member " + quoteText(*name));
        }
      }
      skipSpace();
      if (at_ == text_.size()) return fail("unexpected end");
      if (text_[at_] != ':') return fail("expected ':'");
      ++at_;
      auto member = value(depth);
      if (!member) return member;
      members.emplace_back(std::move(*name), std::move(*member));
      skipSpace();
      if (at_ == text_.size()) return fail("unexpected end");
      if (text_[at_] == '}') {
        ++at_;
        return JsonValue::ofObject(std::move(members));
      }
      if (text_[at_] != ',') return fail("expected ',' or '}'");
      ++at_;
    }
  }

  Result<JsonValue> array(int depth) {
    ++at_;  // [
    std::vector<JsonValue> elements;
    skipSpace();
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return JsonValue::ofArray(std::move(elements));
    }
    for (;;) {
      // After a comma this call meets the "]" of "[1,]" and fails with "unexpected character", so
      // trailing commas are refused here too.
      auto element = value(depth);
      if (!element) return element;
      elements.push_back(std::move(*element));
      skipSpace();
      if (at_ == text_.size()) return fail("unexpected end");
      if (text_[at_] == ']') {
        ++at_;
        return JsonValue::ofArray(std::move(elements));
      }
      if (text_[at_] != ',') return fail("expected ',' or ']'");
      ++at_;
    }
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  // Consumes a run of digits and returns its length; callers treat 0 as an error where a digit is
  // required.
  std::size_t digits() {
    const std::size_t from = at_;
    while (at_ < text_.size() && isDigit(text_[at_])) ++at_;
    return at_ - from;
  }

  Result<JsonValue> number() {
    const std::size_t from = at_;
    if (text_[at_] == '-') ++at_;
    // A leading zero stands alone: "01" ends the number after "0", and the caller then fails on
    // the "1". Otherwise the digits() call in the next condition both consumes the integer part
    // and checks that it is there.
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
    } else if (digits() == 0) {
      return fail("expected a digit");
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (digits() == 0) return fail("expected a digit");
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (digits() == 0) return fail("expected a digit");
    }
    // The text is kept as written, so no precision is lost and range is not checked until
    // integer() is called.
    return JsonValue::ofNumber(std::string(text_.substr(from, at_ - from)));
  }

  Result<unsigned> hex4() {
    // The subtraction cannot wrap because at_ never exceeds the size.
    if (text_.size() - at_ < 4) return fail("unexpected end");
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_];
      unsigned digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return fail("expected a hexadecimal digit");
      }
      value = value * 16 + digit;
      ++at_;
    }
    return value;
  }

  // Puts the high bits in the lead byte and six bits in each byte after it: 0x20AC becomes E2 82
  // AC. The caller has already joined or refused surrogates.
  static void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // Expects at_ on the opening quote; serves both member names and string values.
  Result<std::string> string() {
    ++at_;  // "
    std::string out;
    for (;;) {
      if (at_ == text_.size()) return fail("unexpected end");
      // Unsigned, since a signed char would make bytes from 0x80 up negative and they would be
      // taken for control characters.
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return out;
      }
      if (c < 0x20) return fail("control character in a string");
      if (c >= 0x80) {
        // Checks the whole sequence before copying it, so the bytes reach the output unchanged.
        const DecodedRune rune = decodeRune(text_.substr(at_));
        if (!rune.valid) return fail("invalid UTF-8 in a string");
        const auto length = static_cast<std::size_t>(rune.size);
        out.append(text_.substr(at_, length));
        at_ += length;
        continue;
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        ++at_;
        continue;
      }
      ++at_;
      if (at_ == text_.size()) return fail("unexpected end");
      const char escape = text_[at_++];
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto code = hex4();
          if (!code) return failure(code.error());
          if (*code >= 0xDC00 && *code <= 0xDFFF) return fail("lone surrogate in a string");
          if (*code >= 0xD800 && *code <= 0xDBFF) {
            if (!take("\\u")) return fail("lone surrogate in a string");
            auto low = hex4();
            if (!low) return failure(low.error());
            if (*low < 0xDC00 || *low > 0xDFFF) return fail("lone surrogate in a string");
            *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
          }
          appendUtf8(out, *code);
          break;
        }
        default:
          // Steps back onto the escape character so that the offset points at it.
          --at_;
          return fail("invalid escape in a string");
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

// Each of these factories sets the kind and the one field that goes with it; the other fields keep
// their defaults.
JsonValue JsonValue::ofBoolean(bool value) {
  JsonValue v;
  v.kind_ = Kind::boolean;
  v.boolean_ = value;
  return v;
}

JsonValue JsonValue::ofNumber(std::string text) {
  JsonValue v;
  v.kind_ = Kind::number;
  v.text_ = std::move(text);
  return v;
}

JsonValue JsonValue::ofString(std::string text) {
  JsonValue v;
  v.kind_ = Kind::string;
  v.text_ = std::move(text);
  return v;
}

JsonValue JsonValue::ofArray(std::vector<JsonValue> elements) {
  JsonValue v;
  v.kind_ = Kind::array;
  v.elements_ = std::move(elements);
  return v;
}

JsonValue JsonValue::ofObject(std::vector<Member> members) {
  JsonValue v;
  v.kind_ = Kind::object;
  v.members_ = std::move(members);
  return v;
}

std::optional<std::int64_t> JsonValue::integer() const {
  if (kind_ != Kind::number || text_.find_first_of(".eE") != std::string::npos) return std::nullopt;
  std::int64_t value = 0;
  const char* end = text_.data() + text_.size();
  auto [stop, error] = std::from_chars(text_.data(), end, value);
  // Out-of-range text such as "9223372036854775808" sets the error. The second test refuses
  // leftover characters, which matters because ofNumber() does not check its text.
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

const JsonValue* JsonValue::find(std::string_view name) const {
  // Other kinds have no members, so they give null as well. The pointer refers into this value and
  // must not outlive it.
  for (const Member& member : members_) {
    if (member.first == name) return &member.second;
  }
  return nullptr;
}

// The parser views `text` only during this call; the result owns its strings.
Result<JsonValue> parseJson(std::string_view text) { return Parser(text).document(); }

std::string_view jsonKindName(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::Kind::null: return "null";
    case JsonValue::Kind::boolean: return "a boolean";
    case JsonValue::Kind::number: return "a number";
    case JsonValue::Kind::string: return "a string";
    case JsonValue::Kind::array: return "an array";
    case JsonValue::Kind::object: return "an object";
  }
  return "a value";
}
