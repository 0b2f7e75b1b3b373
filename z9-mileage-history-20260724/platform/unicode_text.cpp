#include "platform/unicode_text.h"

#include <utf8proc.h>

namespace {

constexpr char32_t kRuneError = 0xFFFD;

constexpr DecodedRune invalidByte() { return DecodedRune{kRuneError, 1, false}; }

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

bool isAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the White_Space rune that starts `s`, or 0. Every such rune
// above ASCII has one fixed encoding, so matching its bytes is the same as
// decoding it; only the lead bytes C2, E1, E2 and E3 can begin one, which
// rejects most non-Latin text at its first byte.
std::size_t leadingSpaceSize(std::string_view s) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return isAsciiSpace(lead) ? 1 : 0;
  if (lead == 0xC2) return s.size() >= 2 && (at(1) == 0x85 || at(1) == 0xA0) ? 2 : 0;
  if (lead < 0xE1 || lead > 0xE3 || s.size() < 3) return 0;
  const unsigned char mid = at(1);
  const unsigned char last = at(2);
  if (lead == 0xE1) return mid == 0x9A && last == 0x80 ? 3 : 0;  // U+1680
  if (lead == 0xE3) return mid == 0x80 && last == 0x80 ? 3 : 0;  // U+3000
  if (mid == 0x80) {
    // U+2000..U+200A, U+2028, U+2029, U+202F
    return (last >= 0x80 && last <= 0x8A) || last == 0xA8 || last == 0xA9 || last == 0xAF ? 3 : 0;
  }
  return mid == 0x81 && last == 0x9F ? 3 : 0;  // U+205F
}

// Length of the White_Space rune that ends `s`, or 0.
std::size_t trailingSpaceSize(std::string_view s) {
  const std::size_t n = s.size();
  const auto last = static_cast<unsigned char>(s[n - 1]);
  if (last < 0x80) return isAsciiSpace(last) ? 1 : 0;
  if (n >= 2 && leadingSpaceSize(s.substr(n - 2)) == 2) return 2;
  if (n >= 3 && leadingSpaceSize(s.substr(n - 3)) == 3) return 3;
  return 0;
}

}  // namespace

DecodedRune decodeRune(std::string_view s) {
  if (s.empty()) return DecodedRune{kRuneError, 0, false};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return DecodedRune{b0, 1, true};

  int size = 0;
  char32_t rune = 0;
  // Bounds of the second byte; they exclude overlong forms, surrogates and
  // code points past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
    rune = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    rune = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    rune = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return invalidByte();
  }
  if (s.size() < static_cast<std::size_t>(size)) return invalidByte();
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < low || b1 > high) return invalidByte();
  rune = (rune << 6) | (b1 & 0x3F);
  for (int i = 2; i < size; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!isContinuation(b)) return invalidByte();
    rune = (rune << 6) | (b & 0x3F);
  }
  return DecodedRune{rune, size, true};
}

bool isWhiteSpace(char32_t rune) {
  if (rune < 0x80) return isAsciiSpace(static_cast<unsigned char>(rune));
  switch (rune) {
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

std::string_view unicode_detail::trimSpaceSlowly(std::string_view s) {
  while (!s.empty()) {
    const std::size_t n = leadingSpaceSize(s);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    const std::size_t n = trailingSpaceSize(s);
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

bool isPrint(char32_t rune) {
  if (rune == U' ') return true;
  if (rune < 0x20 || (rune >= 0x7F && rune < 0xA0)) return false;
  if (rune < 0x7F) return true;
  if (rune > 0x10FFFF) return false;
  const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(rune));
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO;
}
