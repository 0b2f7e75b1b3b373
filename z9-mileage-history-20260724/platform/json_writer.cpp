/*
 * Appends JSON to a string the caller owns, either as single strings and numbers or as a whole
 * indented document. JsonWriter keeps the closing brackets of the open containers as a stack,
 * whose height gives the indentation, and a flag for whether the next item needs a comma. A
 * document starts with the beginObject() that takes no key, and each begin needs its own end().
 */
#include "platform/json_writer.h"

#include <charconv>
#include <cmath>

#include "platform/unicode_text.h"

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned value) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hexDigits[(value >> shift) & 0xF];
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // These read back as the same characters, but the output never holds a literal tag or
        // entity, so "</script>" cannot appear in it.
        case '<':
        case '>':
        case '&': appendUnicodeEscape(out, byte); break;
        default:
          if (byte < 0x20) {
            appendUnicodeEscape(out, byte);
          } else {
            out += static_cast<char>(byte);
          }
      }
      ++i;
      continue;
    }
    const DecodedRune rune = decodeRune(text.substr(i));
    if (!rune.valid) {
      appendUnicodeEscape(out, 0xFFFD);
    } else if (rune.rune == 0x2028 || rune.rune == 0x2029) {
      appendUnicodeEscape(out, rune.rune);
    } else {
      out.append(text.substr(i, rune.size));
    }
    // Taken for invalid input too, so the loop relies on a nonzero size there to move on.
    i += rune.size;
  }
  out += '"';
}

void appendJsonNumber(std::string& out, double value) {
  char buffer[64];
  const double magnitude = std::fabs(value);
  // Zero is left out of the small range, or it would be written with an exponent.
  const bool exponentForm = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  const auto format = exponentForm ? std::chars_format::scientific : std::chars_format::fixed;
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  // Readers expect e-7, not e-07.
  const std::size_t n = text.size();
  // to_chars pads the exponent to two digits, so "1.5e-07" is cut to "1.5e-7". "1e-10" has no zero
  // to drop, and positive exponents start at 21.
  if (exponentForm && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    out.append(text.substr(0, n - 2));
    out += text[n - 1];
    return;
  }
  out.append(text);
}

void appendJsonNumber(std::string& out, std::int64_t value) {
  // The longest value, "-9223372036854775808", takes 20 characters.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

JsonWriter::JsonWriter(std::string& out) : out_(out) {}

void JsonWriter::indent(std::size_t depth) { out_.append(2 * depth, ' '); }

// Called before each item, while closers_ still describes the container around it. The second
// member of the root thus begins with a comma, a line break and two spaces.
void JsonWriter::startLine() {
  if (closers_.empty()) return;  // the root opens the document
  if (!first_) out_ += ',';
  first_ = false;
  out_ += '\n';
  indent(closers_.size());
}

void JsonWriter::startMember(std::string_view key) {
  startLine();
  appendJsonString(out_, key);
  out_ += ": ";
}

void JsonWriter::beginObject() {
  startLine();
  out_ += '{';
  // Pushed only after startLine(), which would otherwise indent the opening brace one level too
  // deep.
  closers_ += '}';
  first_ = true;
}

void JsonWriter::member(std::string_view key, std::string_view value) {
  startMember(key);
  appendJsonString(out_, value);
}

void JsonWriter::member(std::string_view key, std::int64_t value) {
  startMember(key);
  appendJsonNumber(out_, value);
}

void JsonWriter::member(std::string_view key, double value) {
  startMember(key);
  appendJsonNumber(out_, value);
}

void JsonWriter::nullMember(std::string_view key) {
  startMember(key);
  out_ += "null";
}

void JsonWriter::beginObject(std::string_view key) {
  startMember(key);
  out_ += '{';
  closers_ += '}';
  first_ = true;
}

void JsonWriter::beginArray(std::string_view key) {
  startMember(key);
  out_ += '[';
  closers_ += ']';
  first_ = true;
}

void JsonWriter::element(std::string_view value) {
  startLine();
  appendJsonString(out_, value);
}

// Needs an open container, as back() on an empty string is undefined. The pop comes before the
// indent so that the closer lines up with its opener.
void JsonWriter::end() {
  const char closer = closers_.back();
  closers_.pop_back();
  out_ += '\n';
  indent(closers_.size());
  out_ += closer;
  // The container just closed is itself an item of its parent, so whatever follows there needs a
  // comma.
  first_ = false;
}
