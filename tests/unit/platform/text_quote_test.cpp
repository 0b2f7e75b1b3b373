/*
 * Runs three text formatters over tables of input and exact expected output. quoteText wraps its
 * input in double quotes and escapes what is not printable, terminalSafeText adds no quotes and
 * escapes less, and formatList joins items in brackets. Inputs are written as raw bytes, so
 * invalid UTF-8 can be tried next to valid text.
 */
#include "platform/text_quote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TextQuote, EscapesLikeTheQuotedVerb) {
  struct Case {
    std::string input;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plate", R"("plate")"},
      {" 12.5 ", R"(" 12.5 ")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\b)", R"("a\\b")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\xe4\xba\xac" "A12345", "\"\xe4\xba\xac" "A12345\""},  // printable non-ASCII kept
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                     // a real U+FFFD is printable
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},                                  // truncated rune
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                    // surrogate: each byte
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xc2\x85", R"("\u0085")"},                              // C1 control
      {"\xc2\xa0" "x", R"("\u00a0x")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xef\xbb\xbf" "plate", R"("\ufeffplate")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xee\x80\x80", R"("\ue000")"},                          // private use
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},                  // format character above U+FFFF
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quoteText(c.input), c.want) << testing::PrintToString(c.input);
  }
}

// What reaches a terminal: only what could act on it or is not text is
// escaped; everything an operator reads stays as it is.
TEST(TextQuote, TerminalSafeTextEscapesControlsAndInvalidBytesOnly) {
  struct Case {
    std::string input;
    std::string want;
  };
  // Unlike quoteText, this leaves quotes, backslashes, U+00A0 and U+200B as they are. The result
  // cannot be turned back into its input: a typed \b and the byte 08 both come out as \b.
  const std::vector<Case> cases = {
      {"", ""},
      {R"(unexpected CSV header: [plate "a\b" x])", R"(unexpected CSV header: [plate "a\b" x])"},
      {"\xe4\xba\xac" "A12345 caf\xc3\xa9 \xc2\xa0\xe2\x80\x8b", "\xe4\xba\xac" "A12345 caf\xc3\xa9 \xc2\xa0\xe2\x80\x8b"},
      {"\t\n\r", R"(\t\n\r)"},
      {std::string("a\0b\x1b[2J\x7f", 8), R"(a\x00b\x1b[2J\x7f)"},
      {"\xc2\x9b" "31m", R"(\u009b31m)"},  // C1 CSI
      {std::string("\x1f\x8b\x08\x00", 4), R"(\x1f\x8b\b\x00)"},  // the start of a gzip stream
      {"a\xc3", R"(a\xc3)"},
      {"\xed\xa0\x80", R"(\xed\xa0\x80)"},
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terminalSafeText(c.input), c.want) << testing::PrintToString(c.input);
  }
}

// Items are joined without quoting, so the list's shape can be lost: no items and one empty item
// both give "[]", and an empty item in the middle shows only as two spaces in a row.
TEST(TextQuoteFormatList, JoinsWithSingleSpacesInBrackets) {
  struct Case {
    std::vector<std::string> items;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, "[]"},
      {{""}, "[]"},
      {{"plate"}, "[plate]"},
      {{"Plate", "date", "daily_mileage_km"}, "[Plate date daily_mileage_km]"},
      {{" plate", "", "x y"}, "[ plate  x y]"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatList(c.items), c.want);
}

}  // namespace
