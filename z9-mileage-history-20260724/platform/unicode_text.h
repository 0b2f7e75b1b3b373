#pragma once
// UTF-8 decoding and the Unicode character classes the tool relies on.
// Byte strings are not required to be valid UTF-8: an invalid byte is one
// rune of its own that is neither white space nor printable.

#include <array>
#include <string_view>

struct DecodedRune {
  char32_t rune;  // U+FFFD when !valid
  int size;       // bytes consumed: 0 only for empty input
  bool valid;
};

// Decodes the first rune of `s`. An invalid sequence (bad lead or
// continuation byte, overlong form, surrogate, beyond U+10FFFF, truncated)
// consumes exactly one byte, so a scan always makes progress.
[[nodiscard]] DecodedRune decodeRune(std::string_view s);

// The Unicode White_Space property.
[[nodiscard]] bool isWhiteSpace(char32_t rune);

namespace unicode_detail {
[[nodiscard]] std::string_view trimSpaceSlowly(std::string_view s);

inline constexpr unsigned char kMayStartSpace = 1;
inline constexpr unsigned char kMayEndSpace = 2;

// Per byte: whether it may start a White_Space rune (ASCII white space, or
// the lead bytes C2, E1, E2 and E3 of the others) and whether it may end
// one (ASCII white space, or any byte above ASCII).
inline constexpr auto kSpaceEdges = [] {
  std::array<unsigned char, 256> edges{};
  for (unsigned c = 0; c < 256; ++c) {
    const bool ascii = c == ' ' || (c >= '\t' && c <= '\r');
    if (ascii || c == 0xC2 || (c >= 0xE1 && c <= 0xE3)) edges[c] |= kMayStartSpace;
    if (ascii || c >= 0x80) edges[c] |= kMayEndSpace;
  }
  return edges;
}();
}  // namespace unicode_detail

// `s` without leading and trailing White_Space runes. Returns a view into
// `s`; nothing is copied.
[[nodiscard]] inline std::string_view trimSpace(std::string_view s) {
  // Inline because nearly every field has nothing to trim, and fields come
  // by the million.
  using namespace unicode_detail;
  if (!s.empty() && ((kSpaceEdges[static_cast<unsigned char>(s.front())] & kMayStartSpace) |
                     (kSpaceEdges[static_cast<unsigned char>(s.back())] & kMayEndSpace)) == 0) {
    return s;
  }
  return trimSpaceSlowly(s);
}

// Letters, marks, numbers, punctuation and symbols, plus the ASCII space.
[[nodiscard]] bool isPrint(char32_t rune);
