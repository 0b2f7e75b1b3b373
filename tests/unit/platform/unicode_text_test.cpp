/*
 * Tests decoding of UTF-8 one character at a time, and the white-space, trimming and printability
 * rules for the decoded characters. Decoding is checked at the edges of each encoded length, and
 * the two classifiers by code point. Trimming is checked on whole strings, where bytes that do not
 * decode must survive.
 */
#include "platform/unicode_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// An empty input is the one case with size 0. An invalid sequence reports U+FFFD with size 1
// however many of its bytes looked right, so a caller that advances by the size moves on a single
// byte and tries again from there.
TEST(UnicodeDecodeRune, DecodesValidAndRejectsInvalidOneByteAtATime) {
  struct Case {
    std::string input;
    char32_t rune;
    int size;
    bool valid;
  };
  // Valid rows sit on the limits of each length: 7F, 80 to 7FF, 800 and up, 10000 to 10FFFF, and
  // either side of the surrogates. For example, e2 82 ac gives 2000 + 80 + 2C = 20AC in hex, and
  // the "!" after it is not consumed.
  const std::vector<Case> cases = {
      {"", 0xFFFD, 0, false},
      {"a", U'a', 1, true},
      {std::string("\0x", 2), 0, 1, true},
      {"\x7f", 0x7F, 1, true},
      {"\xc2\x80", 0x80, 2, true},
      {"\xdf\xbf", 0x7FF, 2, true},
      {"\xe0\xa0\x80", 0x800, 3, true},
      {"\xe2\x82\xac!", 0x20AC, 3, true},
      {"\xed\x9f\xbf", 0xD7FF, 3, true},
      {"\xee\x80\x80", 0xE000, 3, true},
      {"\xef\xbf\xbd", 0xFFFD, 3, true},  // U+FFFD spelled out is valid
      {"\xf0\x90\x80\x80", 0x10000, 4, true},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
      {"\x80", 0xFFFD, 1, false},                // lone continuation byte
      {"\xbf\xbf", 0xFFFD, 1, false},
      {"\xc0\x80", 0xFFFD, 1, false},            // overlong NUL
      {"\xc1\xbf", 0xFFFD, 1, false},            // overlong
      {"\xe0\x9f\xbf", 0xFFFD, 1, false},        // overlong three-byte form
      {"\xf0\x8f\xbf\xbf", 0xFFFD, 1, false},    // overlong four-byte form
      {"\xed\xa0\x80", 0xFFFD, 1, false},        // surrogate U+D800
      {"\xed\xbf\xbf", 0xFFFD, 1, false},        // surrogate U+DFFF
      {"\xf4\x90\x80\x80", 0xFFFD, 1, false},    // past U+10FFFF
      {"\xf5\x80\x80\x80", 0xFFFD, 1, false},
      {"\xff", 0xFFFD, 1, false},
      {"\xc2", 0xFFFD, 1, false},                // truncated
      {"\xe2\x82", 0xFFFD, 1, false},
      {"\xf0\x90\x80", 0xFFFD, 1, false},
      {"\xc2\x41", 0xFFFD, 1, false},            // bad continuation
      {"\xe2\x82\x41", 0xFFFD, 1, false},
      {"\xf0\x90\x80\xc0", 0xFFFD, 1, false},
  };
  for (const Case& c : cases) {
    const DecodedRune r = decodeRune(c.input);
    EXPECT_EQ(r.rune, c.rune) << testing::PrintToString(c.input);
    EXPECT_EQ(r.size, c.size) << testing::PrintToString(c.input);
    // The flag is needed because U+FFFD alone does not mean failure: spelled out as ef bf bd it is
    // a valid character of size 3.
    EXPECT_EQ(r.valid, c.valid) << testing::PrintToString(c.input);
  }
}

TEST(UnicodeWhiteSpace, MatchesTheWhiteSpaceProperty) {
  const std::vector<char32_t> spaces = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,
                                        0x85,   0xA0,   0x1680, 0x2000, 0x2005, 0x200A,
                                        0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t r : spaces) EXPECT_TRUE(isWhiteSpace(r)) << static_cast<unsigned>(r);
  // Many of these are direct neighbours of a space, such as 08 and 0E around 09 to 0D, or 84 and
  // 86 around 85, so a range that is off by one fails. U+180E, U+200B, U+2060 and U+FEFF are
  // invisible but do not have the property.
  const std::vector<char32_t> others = {0x00,   0x08,   0x0E,   0x1F,   U'a',   0x7F,
                                        0x84,   0x86,   0x9F,   0x180E, 0x200B, 0x2027,
                                        0x202A, 0x2060, 0xFEFF, 0xFFFD, 0x3001};
  for (char32_t r : others) EXPECT_FALSE(isWhiteSpace(r)) << static_cast<unsigned>(r);
}

TEST(UnicodeTrimSpace, StripsWhiteSpaceRunesAtBothEnds) {
  struct Case {
    std::string input;
    std::string want;
  };
  // Trimming goes by whole characters, not bytes. A lone 85 is not U+0085 and stays, while in c2
  // c2 a0 the last two bytes are U+00A0 and go, leaving the stray c2.
  const std::vector<Case> cases = {
      {"", ""},
      {"abc", "abc"},
      {"  abc\t", "abc"},
      {" \t\r\n\v\f", ""},
      {"a b", "a b"},
      {"\xc2\xa0" "abc" "\xc2\x85", "abc"},            // U+00A0, U+0085
      {"\xe3\x80\x80" "abc" "\xe3\x80\x80", "abc"},    // U+3000
      {"\xe2\x80\x8a" "x" "\xe2\x80\x80", "x"},        // U+200A, U+2000
      {"\xe1\x9a\x80" "x" "\xe2\x81\x9f", "x"},        // U+1680, U+205F
      {"\xe2\x80\xa8" "x" "\xe2\x80\xa9\xe2\x80\xaf", "x"},
      {"\xe2\x80\x8b" "x" "\xe2\x80\x8b", "\xe2\x80\x8b" "x" "\xe2\x80\x8b"},  // U+200B: not space
      {"\xef\xbb\xbf" "plate ", "\xef\xbb\xbf" "plate"},  // the byte-order mark is not space
      {"\xa0" "x" "\xa0", "\xa0" "x" "\xa0"},             // invalid bytes are kept
      {" \x85", "\x85"},
      {"\xc2\xc2\xa0", "\xc2"},                           // trailing U+00A0 after a stray lead byte
      {" \xe3\x80\x80 \xc2\xa0 ", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimSpace(c.input), c.want) << testing::PrintToString(c.input);
  }
}

TEST(UnicodeTrimSpace, ReturnsAViewIntoTheInput) {
  // The input is a named string because the result points into it and would dangle if a temporary
  // had been passed. Two spaces are skipped, which puts the start at offset 2 and leaves the 5
  // bytes of "plate".
  const std::string input = "  plate  ";
  const std::string_view trimmed = trimSpace(input);
  EXPECT_EQ(trimmed.data(), input.data() + 2);
  EXPECT_EQ(trimmed.size(), 5u);
}

TEST(UnicodeIsPrint, FollowsTheGeneralCategory) {
  struct Case {
    char32_t rune;
    bool printable;
  };
  // The ASCII space is printable, but the other spaces here, U+00A0, U+2028 and U+3000, are not.
  // The combining mark U+0301 counts as printable. Surrogates, noncharacters and values past
  // U+10FFFF must give false.
  const std::vector<Case> cases = {
      {U' ', true},     {U'a', true},     {U'~', true},     {0x00, false},   {0x1F, false},
      {0x7F, false},    {0x85, false},    {0xA0, false},    {0xAD, false},   {0xE9, true},
      {0x301, true},    {0x4E2D, true},   {0x20AC, true},   {0x2028, false}, {0x200B, false},
      {0x3000, false},  {0xFEFF, false},  {0xE000, false},  {0xFFFD, true},  {0xFFFF, false},
      {0x1F600, true},  {0x10FFFF, false}, {0xD800, false}, {0x110000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isPrint(c.rune), c.printable) << std::hex << static_cast<unsigned>(c.rune);
  }
}

}  // namespace
