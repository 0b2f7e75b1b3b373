/*
 * Turns arbitrary bytes into text fit for messages. quoteText and terminalSafeText both walk the
 * input one decoded rune at a time and share appendEscapedRune; they differ in which runes they
 * send to it. formatList only joins its items and escapes nothing.
 */
#include "platform/text_quote.h"

#include "platform/unicode_text.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
// Parallel to kControlLetters: a character's index here picks its letter there, so both must keep
// the same order. A line feed is at index 3, as is 'n'.
constexpr std::string_view kControlEscapes = "\a\b\f\n\r\t\v";
constexpr std::string_view kControlLetters = "abfnrtv";

void appendHex(std::string& out, char32_t value, int digits) {
  // Starts at the highest digit: four digits begin at shift 12, so 0x200B comes out as 200b.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(value >> shift) & 0xF]);
  }
}

void appendEscapedRune(std::string& out, char32_t rune, std::string_view encoded) {
  // Tested before isPrint, which accepts both characters and would let them through unescaped.
  if (rune == U'"' || rune == U'\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(rune));
    return;
  }
  if (isPrint(rune)) {
    out.append(encoded);
    return;
  }
  if (rune < 0x80) {
    const std::size_t letter = kControlEscapes.find(static_cast<char>(rune));
    if (letter != std::string_view::npos) {
      out.push_back('\\');
      out.push_back(kControlLetters[letter]);
      return;
    }
  }
  if (rune < U' ' || rune == 0x7F) {
    out.append("\\x");
    appendHex(out, rune, 2);
  } else if (rune < 0x10000) {
    out.append("\\u");
    appendHex(out, rune, 4);
  } else {
    out.append("\\U");
    appendHex(out, rune, 8);
  }
}

}  // namespace

std::string quoteText(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    const DecodedRune r = decodeRune(s);
    const auto size = static_cast<std::size_t>(r.size);
    if (!r.valid) {
      out.append("\\x");
      // Takes the byte from the input because r.rune is just U+FFFD here.
      appendHex(out, static_cast<unsigned char>(s.front()), 2);
    } else {
      appendEscapedRune(out, r.rune, s.substr(0, size));
    }
    s.remove_prefix(size);
  }
  out.push_back('"');
  return out;
}

std::string terminalSafeText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const DecodedRune r = decodeRune(s);
    const auto size = static_cast<std::size_t>(r.size);
    if (!r.valid) {
      out.append("\\x");
      appendHex(out, static_cast<unsigned char>(s.front()), 2);
    } else if (r.rune < U' ' || (r.rune >= 0x7F && r.rune < 0xA0)) {
      // No rune in these ranges is printable, a quote or a backslash, so each one ends up escaped.
      appendEscapedRune(out, r.rune, s.substr(0, size));
    } else {
      out.append(s.substr(0, size));
    }
    s.remove_prefix(size);
  }
  return out;
}

std::string formatList(std::span<const std::string> items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.append(items[i]);
  }
  out.push_back(']');
  return out;
}
