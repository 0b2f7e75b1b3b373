/*
 * Compares the exact text that appendJsonString and appendJsonNumber append to an empty string
 * with tables of expected results.
 */
#include "platform/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Explicit lengths keep the zero byte in the input. Beyond what JSON requires, the characters <,
  // > and & and the separators U+2028 and U+2029 are escaped too, while other valid UTF-8 passes
  // unchanged.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"<A&B>", R"("\u003cA\u0026B\u003e")"},
      {"a/b", R"("a/b")"},
      {"\x7f", "\"\x7f\""},
      {"京A12345", R"("京A12345")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"x\xffy", R"("x\ufffdy")"},
      {"\xe4\xba", R"("\ufffd\ufffd")"},  // a cut-off rune: one escape per byte
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // a surrogate is not UTF-8
  };
  for (const Case& c : cases) {
    std::string out;
    appendJsonString(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(JsonWriter, KilometresAreShortestPlainDecimals) {
  struct Case {
    double in;
    std::string want;
  };
  // The digits are the fewest that read back as the same double, which is why 0.3 + 0.6 does not
  // print as 0.9. Exponents start at 1e21; 1e20 is still written out.
  const Case cases[] = {
      {0, "0"},           {12, "12"},         {12.5, "12.5"},
      {0.1, "0.1"},       {1234567.89, "1234567.89"},
      {0.3 + 0.6, "0.8999999999999999"},      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},    {1e-7, "1e-7"},     {-2.5, "-2.5"},
  };
  for (const Case& c : cases) {
    std::string out;
    appendJsonNumber(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

}  // namespace
