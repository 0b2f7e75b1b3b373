// The run report with fuzzed texts and numbers. Properties: the document is
// strict JSON (RFC 8259, checked by the small validator below) ending in
// exactly one line feed, every text that is valid UTF-8 decodes back to
// itself, and every number reads back as the value given.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "report/report.h"

namespace {

// Fills a run report with fuzzed texts, counts and distances, encodes it and aborts when the
// document breaks one of the properties. Values draws each input from the fuzzer's bytes and keeps
// a copy, so the entry point can first build the result and later look for what went in.
// JsonValidator walks the document by recursive descent and gathers decoded string values and raw
// number tokens on the way. Those collections are complete only once document() has returned true,
// so the searches come after that check.
[[noreturn]] void fail(const char* what, const std::string& document) {
  std::fprintf(stderr, "property violated: %s\n%s\n", what, document.c_str());
  std::abort();
}

// Appends the UTF-8 encoding of `cp`.
void appendUtf8(std::string& out, std::uint32_t cp) {
  // Surrogates and values above 0x10FFFF are not checked here. The one caller, string(), joins
  // surrogate pairs and refuses lone halves first.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // For example, 0x20AC gives 0xE2, 0x82, 0xAC: the top four bits, then two groups of six.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the well-formed UTF-8 sequence at the front of `text`, or 0.
std::size_t utf8Length(std::string_view text) {
  // Reads through unsigned char because plain char may be signed, which would make bytes from 0x80
  // up compare as negative. The text must not be empty, since b(0) is read unconditionally; both
  // callers check that.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The bound is tested before the byte, so a sequence cut off by the end of the text yields 0.
  const auto cont = [&](std::size_t i) { return i < text.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  // Leads 0xC0 and 0xC1 could only spell values below 0x80, which one byte already covers, so the
  // range starts at 0xC2.
  if (lead >= 0xC2 && lead <= 0xDF) return cont(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (lead == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (lead == 0xED && b(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    // A second byte below 0x90 after 0xF0 would be an overlong form of a value under 0x10000; one
    // above 0x8F after 0xF4 would pass 0x10FFFF.
    if (lead == 0xF0 && b(1) < 0x90) return 0;
    if (lead == 0xF4 && b(1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

// An empty text is valid.
bool validUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = utf8Length(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

// A strict JSON parser that only validates, collecting the decoded strings
// and the number tokens it meets.
class JsonValidator {
 public:
  explicit JsonValidator(std::string_view text) : text_(text) {}

  // Good for one call, as pos_ is not reset. The final comparison refuses anything but white space
  // after the value, so two values in a row fail.
  bool document() {
    skipSpace();
    if (!value(0)) return false;
    skipSpace();
    return pos_ == text_.size();
  }

  // Holds string values only; object() checks member names and drops them, so a text that matches
  // just a name does not count as found.
  std::multiset<std::string> strings;
  // Kept as written, so that counts can be compared as exact text and distances by value.
  std::vector<std::string> numbers;

 private:
  // The outermost value has depth 0 and each container adds one. Depth 64 is still accepted and 65
  // is refused, which bounds the recursion.
  bool value(int depth) {
    if (depth > 64 || pos_ >= text_.size()) return false;
    switch (text_[pos_]) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': {
        std::string decoded;
        if (!string(decoded)) return false;
        strings.insert(std::move(decoded));
        return true;
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  bool object(int depth) {
    ++pos_;
    skipSpace();
    if (peek('}')) return ++pos_, true;
    for (;;) {
      skipSpace();
      std::string key;
      // string() steps over the opening quote without looking at it, hence the peek first. A name
      // is demanded after each comma, so {"a":1,} fails.
      if (!peek('"') || !string(key)) return false;
      skipSpace();
      if (!peek(':')) return false;
      ++pos_;
      skipSpace();
      if (!value(depth + 1)) return false;
      skipSpace();
      if (peek('}')) return ++pos_, true;
      if (!peek(',')) return false;
      ++pos_;
    }
  }

  bool array(int depth) {
    ++pos_;
    skipSpace();
    if (peek(']')) return ++pos_, true;
    for (;;) {
      skipSpace();
      // After a comma a closing bracket lands in number(), which refuses it, so [1,] is invalid.
      if (!value(depth + 1)) return false;
      skipSpace();
      if (peek(']')) return ++pos_, true;
      if (!peek(',')) return false;
      ++pos_;
    }
  }

  // Accepts both letter cases: 00e9 and 00E9 both give 0xE9. On failure pos_ may stand partway
  // through the digits, which is harmless because a false result ends the whole parse.
  bool hex4(std::uint32_t& out) {
    if (pos_ + 4 > text_.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= c - '0';
      else if (c >= 'a' && c <= 'f') out |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') out |= c - 'A' + 10;
      else return false;
    }
    return true;
  }

  bool string(std::string& out) {
    ++pos_;
    while (pos_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') return ++pos_, true;
      // Control bytes must appear escaped inside a JSON string; a raw line feed here is an error.
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++pos_ >= text_.size()) return false;
        const char e = text_[pos_++];
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            std::uint32_t cp = 0;
            if (!hex4(cp)) return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              std::uint32_t low = 0;
              if (text_.substr(pos_, 2) != "\\u") return false;
              pos_ += 2;
              if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
              // Each half carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
              // 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              return false;  // a lone low surrogate
            }
            appendUtf8(out, cp);
            break;
          }
          default: return false;
        }
        continue;
      }
      // Copies a whole sequence at a time, so malformed UTF-8 outside escapes fails the document.
      const std::size_t n = utf8Length(text_.substr(pos_));
      if (n == 0) return false;
      out.append(text_.substr(pos_, n));
      pos_ += n;
    }
    return false;
  }

  bool number() {
    const std::size_t start = pos_;
    if (peek('-')) ++pos_;
    // Nothing more is taken after a leading zero: 012 ends the token at 0, and the caller then
    // fails on the 1.
    if (peek('0')) {
      ++pos_;
    } else if (digit()) {
      while (digit()) ++pos_;
    } else {
      return false;
    }
    if (peek('.')) {
      ++pos_;
      if (!digit()) return false;
      while (digit()) ++pos_;
    }
    if (peek('e') || peek('E')) {
      ++pos_;
      if (peek('+') || peek('-')) ++pos_;
      if (!digit()) return false;
      while (digit()) ++pos_;
    }
    numbers.emplace_back(text_.substr(start, pos_ - start));
    return true;
  }

  bool literal(std::string_view word) {
    // substr shortens at the end of the text, so a cut-off word such as "tru" simply compares
    // unequal.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  void skipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // A view only: the document must outlive the validator.
  std::string_view text_;
  std::size_t pos_ = 0;
};

class Values {
 public:
  explicit Values(FuzzedDataProvider& in) : in_(in) {}

  std::string text() {
    // At most 40 bytes of any value, so invalid UTF-8 and control characters occur too.
    std::string value = in_.ConsumeRandomLengthString(40);
    texts.push_back(value);
    return value;
  }
  std::int64_t count() {
    const auto value = in_.ConsumeIntegral<std::int64_t>();
    counts.push_back(value);
    return value;
  }
  double km() {
    double value = in_.ConsumeFloatingPoint<double>();
    if (!std::isfinite(value)) value = 0;  // the report holds finite numbers only
    kms.push_back(value);
    return value;
  }
  PlateList plates() {
    // -1 stands for no list at all, which is a different input from 0, an empty list.
    const int n = in_.ConsumeIntegralInRange<int>(-1, 4);
    if (n < 0) return std::nullopt;
    std::vector<std::string> list;
    for (int i = 0; i < n; ++i) list.push_back(text());
    return list;
  }

  std::vector<std::string> texts;
  std::vector<std::int64_t> counts;
  std::vector<double> kms;

 private:
  FuzzedDataProvider& in_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Values v(in);
  result r;
  r.Mode = v.text();
  r.StartedAt = v.text();
  r.CompletedAt = v.text();
  // Braced initializers are evaluated left to right, so the same input bytes always land in the
  // same members.
  r.Source = {v.count(), v.count(), v.count(), v.count(), v.count(), v.km(), v.text(), v.text(), v.count()};
  r.Stage = {v.count(), v.count(), v.count(), v.count(), v.count(), v.km(), v.count(), v.count(), v.count(), v.count()};
  r.Existing = {v.count(), v.count(), v.count(), v.count(), v.count(), v.count(), v.km()};
  r.UnmappedPlates = v.plates();
  r.AmbiguousPlates = v.plates();
  r.CollisionPlates = v.plates();
  r.BackupFinal = v.text();
  r.BackupCandidates = v.text();
  r.FinalMatchedRows = v.count();
  r.FinalTotalKM = v.km();
  r.CandidateMatchedRows = v.count();
  r.OtherSelectedRows = v.count();
  r.SourceID = v.count();

  const std::string document = encodeReport(r);
  // The size test comes first because it guards the index size() - 2.
  if (document.size() < 2 || document.back() != '\n' || document[document.size() - 2] == '\n') {
    fail("the report does not end in exactly one line feed", document);
  }
  JsonValidator json(document);
  if (!json.document()) fail("the report is not valid JSON", document);

  for (const std::string& text : v.texts) {
    // An empty backup path leaves its member out; invalid UTF-8 becomes U+FFFD.
    if (text.empty() || !validUtf8(text)) continue;
    if (json.strings.find(text) == json.strings.end()) fail("a text did not survive encoding", document);
  }
  for (const std::int64_t count : v.counts) {
    // The token must match the decimal digits exactly; a count of 5 written as 5.0 would fail.
    if (std::find(json.numbers.begin(), json.numbers.end(), std::to_string(count)) == json.numbers.end()) {
      fail("a count did not survive encoding", document);
    }
  }
  for (const double km : v.kms) {
    // Distances are compared after parsing, so the encoder may choose any spelling that strtod
    // turns back into the same double.
    const bool found = std::any_of(json.numbers.begin(), json.numbers.end(),
                                   [&](const std::string& token) { return std::strtod(token.c_str(), nullptr) == km; });
    if (!found) fail("a number did not survive encoding", document);
  }
  return 0;
}
