#pragma once
// UTF-8 decoding and the Unicode character classes the tool relies on.
// Byte strings are not required to be valid UTF-8: an invalid byte is one
// rune of its own that is neither white space nor printable.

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

// `s` without leading and trailing White_Space runes. Returns a view into
// `s`; nothing is copied.
[[nodiscard]] std::string_view trimSpace(std::string_view s);

// Letters, marks, numbers, punctuation and symbols, plus the ASCII space.
[[nodiscard]] bool isPrint(char32_t rune);
