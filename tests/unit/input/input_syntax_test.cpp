/*
 * Checks the number syntax that input text may use. parseNumber takes Go's float forms, including
 * underscores, hex floats and the words for infinity and NaN, and gives an empty optional for
 * anything else. parseMileage adds the range 0 to 2500 on the converted value. The expected values
 * are exact doubles, since the conversion must round correctly to the last bit.
 */
#include "input/input_syntax.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

struct NumberCase {
  std::string text;
  double want;
};

// Bitwise equality, so that -0 and +0 differ.
void expectSameDouble(double got, double want, const std::string& text) {
  // NaN is unequal to itself and would fail here, so the NaN words are tested with std::isnan
  // instead.
  EXPECT_EQ(got, want) << text;
  EXPECT_EQ(std::signbit(got), std::signbit(want)) << text;
}

TEST(InputSyntaxNumber, AcceptsGoFloatSyntax) {
  const double denormMin = std::numeric_limits<double>::denorm_min();
  // Builds 1 followed by a hundred zeros, each with an underscore before it, then e-100, so the
  // value is exactly 1 in 206 characters.
  std::string longUnderscored = "1";
  for (int i = 0; i < 100; ++i) longUnderscored += "_0";
  longUnderscored += "e-100";
  // A hex exponent is a power of two: 0X1.8P1 is 1.5 times 2, or 3. An underscore may stand
  // between digits or right after the 0x prefix. For the ties, 9007199254740993 lies midway
  // between the doubles ending in 992 and 994 and goes to 992, whose significand is even.
  const std::vector<NumberCase> cases = {
      {"0", 0},
      {"+0", 0},
      {"-0", -0.0},
      {"-0.0e5", -0.0},
      {"2500", 2500},
      {"12.5", 12.5},
      {"+12.5", 12.5},
      {"-12.5", -12.5},
      {".5", 0.5},
      {"5.", 5},
      {"007", 7},
      {"1e3", 1000},
      {"1E+2", 100},
      {"1e-2", 0.01},
      {"0.1", 0.1},
      {"1_000", 1000},
      {"1_000.000_1", 1000.0001},
      {"0_1", 1},
      {"1e1_0", 1e10},
      {"0x1p3", 8},
      {"0X1.8P1", 3},
      {"-0x1p-2", -0.25},
      {"0x.8p1", 1},
      {"0x1.p1", 2},
      {"0xABCp0", 2748},
      {"0xabc.8p0", 2748.5},
      {"0x_1p0", 1},
      {"0x1_0p0", 16},
      {"0x1p1_0", 1024},
      // Rounding to nearest, ties to even.
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740995", 9007199254740996.0},
      {"0x1.00000000000008p0", 1.0},
      {"0x1.000000000000080001p0", 1.0 + std::numeric_limits<double>::epsilon()},
      {"2.2250738585072012e-308", std::numeric_limits<double>::min()},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      // Too small for a double: zero or a subnormal, never a failure.
      {"4.9e-324", denormMin},
      {"2.4703282292062328e-324", denormMin},
      {"2.4703282292062327e-324", 0},
      {"1e-400", 0},
      {"-1e-400", -0.0},
      {"1e-99999999999999999999", 0},
      {"0x1p-1074", denormMin},
      {"0x1p-1080", 0},
      {"0." + std::string(400, '0') + "1e10", 0},
      {"0e99999", 0},
      // Long enough that removing the underscores needs more than a small buffer.
      {longUnderscored, 1},
  };
  for (const auto& c : cases) {
    const std::optional<double> got = parseNumber(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    expectSameDouble(*got, c.want, c.text);
  }
}

TEST(InputSyntaxNumber, SpecialWords) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<NumberCase> cases = {
      {"inf", inf}, {"+Inf", inf}, {"-inf", -inf}, {"INFINITY", inf}, {"-Infinity", -inf},
  };
  for (const auto& c : cases) {
    const std::optional<double> got = parseNumber(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  for (const std::string text : {"nan", "NaN", "NAN"}) {
    const std::optional<double> got = parseNumber(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_TRUE(std::isnan(*got)) << text;
  }
}

// Overflow is a failure, whereas underflow gives zero or a subnormal. The final value decides, not
// the sign of the exponent: 1 with 400 zeros and e-5 is still 1e395. In 0x1e the e is a hex digit,
// so the binary exponent is missing.
TEST(InputSyntaxNumber, RejectsMalformedAndOverflowingText) {
  const std::vector<std::string> cases = {
      "",
      "+",
      "-",
      ".",
      "+.",
      "e5",
      "1e",
      "1e+",
      "1e_1",
      "1_e1",
      "1__0",
      "_1",
      "1_",
      "-_1",
      "1_.5",
      "1._5",
      "1.2.3",
      "1e5.5",
      "--1",
      "+-1",
      "1,5",
      "12km",
      "1d",
      " 1",
      "1 ",
      "0b101",
      // Hex needs digits and a binary exponent.
      "0x10",
      "0x",
      "0x1",
      "0x1e",
      "0xp1",
      "0x1p",
      "0x1.8",
      "0x_p1",
      "0x1_p0",
      "0x1p_0",
      "0x1g0p0",
      // Only inf and infinity take a sign; no other word is a number.
      "-nan",
      "+nan",
      "infin",
      "infinityx",
      "in",
      // Too large for a double.
      "1e400",
      "-1e400",
      "1.7976931348623159e308",
      "1e99999999999999999999",
      "0x1p1024",
      "1" + std::string(400, '0') + "e-5",
  };
  for (const auto& text : cases) {
    // The quotes make the empty text and the outer spaces visible in a failure message.
    EXPECT_FALSE(parseNumber(text).has_value()) << '"' << text << '"';
  }
}

// Short unsigned decimals take a shortcut past the general conversion; it
// must round exactly as the general one does, wherever the point sits.
TEST(InputSyntaxNumber, PlainDecimalsRoundLikeTheGeneralConversion) {
  // Sixteen digits no longer fit the shortcut: these would round twice.
  for (const std::string text : {"96.48064786969077", "943.4607133838363", "91128735.31840813"}) {
    double want = 0;
    std::from_chars(text.data(), text.data() + text.size(), want);
    // An empty optional compares unequal to a double, so a rejected text fails here too.
    EXPECT_EQ(parseNumber(text), want) << text;
  }
  // The fixed seed makes each run try the same texts, so a failure can be repeated.
  std::uint64_t seed = 0x9E3779B97F4A7C15;
  const auto nextDigit = [&] {
    // Unsigned arithmetic wraps modulo 2^64, which this generator relies on.
    seed = seed * 6364136223846793005 + 1442695040888963407;
    // The shift drops the low bits, which repeat after short periods in a generator of this kind.
    return static_cast<char>('0' + (seed >> 33) % 10);
  };
  for (int digits = 1; digits <= 16; ++digits) {
    // Point 0 gives a leading point as in .123, and point equal to digits a trailing one as in
    // 123.
    for (int point = -1; point <= digits; ++point) {  // -1: no point
      for (int sample = 0; sample < 20; ++sample) {
        std::string text;
        for (int i = 0; i < digits; ++i) {
          if (i == point) text += '.';
          text += nextDigit();
        }
        // The loop above ends before i reaches digits, so the trailing point is added here.
        if (point == digits) text += '.';
        double want = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), want);
        ASSERT_EQ(ec, std::errc{}) << text;
        // The reference must have read the whole text, or its value would belong to a shorter
        // number.
        ASSERT_EQ(end, text.data() + text.size()) << text;
        const std::optional<double> got = parseNumber(text);
        ASSERT_TRUE(got.has_value()) << text;
        EXPECT_EQ(*got, want) << text;
      }
    }
  }
}

TEST(InputSyntaxMileage, RangeZeroTo2500) {
  // Negative zero passes because it compares equal to 0, and its sign is kept. Doubles near 2500
  // lie about 4.5e-13 apart, so an excess of 1e-14 vanishes in the conversion.
  const std::vector<NumberCase> accepted = {
      {"0", 0},
      {"2500", 2500},
      {"-0", -0.0},
      {"1e3", 1000},
      {"0x1p3", 8},
      {"1_000", 1000},
      {"12.5", 12.5},
      {"0.001", 0.001},
      {"2500.0", 2500},
      // Rounds to exactly 2500 before the range check.
      {"2500.00000000000001", 2500},
  };
  for (const auto& c : accepted) {
    const std::optional<double> got = parseMileage(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    expectSameDouble(*got, c.want, c.text);
  }
  // An excess of 1e-9 survives the conversion and is refused, as is -1e-300, which is tiny but
  // still a negative double. The word nan and the infinities are valid numbers to parseNumber, so
  // the range has to exclude them.
  const std::vector<std::string> rejected = {
      "2500.0001", "-0.1", "1e400", "inf",  "-inf",           "nan",
      "0x10",      "12km", "",      "2501", "2500.000000001", "-1e-300",
  };
  for (const auto& text : rejected) {
    EXPECT_FALSE(parseMileage(text).has_value()) << '"' << text << '"';
  }
}

}  // namespace
