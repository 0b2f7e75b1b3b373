/*
 * Checks the text forms of durations and booleans with tables of input and expected result.
 * Parsing is tested on accepted text, including both ends of the signed 64-bit nanosecond range,
 * and on text that must yield no value. Formatting is compared with exact strings, and each of
 * these is parsed again to show that no nanosecond is lost. The boolean table separates a false
 * value from a refused one.
 */
#include "platform/duration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr nanoseconds kMax{std::numeric_limits<std::int64_t>::max()};
// Its magnitude is one more than that of kMax, so a parser that built the positive value in 64
// signed bits before applying the sign would fail on it.
constexpr nanoseconds kMin{std::numeric_limits<std::int64_t>::min()};

TEST(DurationParse, AcceptsSignedUnitSequences) {
  struct Case {
    std::string text;
    nanoseconds want;
  };
  // Terms are added up whatever their order or repetition: "10.5s4m" is 10.5 s + 240 s = 250.5 s.
  // Zero is the one number accepted without a unit. For 0.3333333333333333333h the exact product
  // is 1199999999999.99999988 ns, yet 20 minutes is wanted, so cutting off an exact product would
  // fail that case.
  const std::vector<Case> cases = {
      {"0", nanoseconds(0)},
      {"-0", nanoseconds(0)},
      {"+0", nanoseconds(0)},
      {"5s", seconds(5)},
      {"30s", seconds(30)},
      {"1478s", seconds(1478)},
      {"-5s", seconds(-5)},
      {"+5s", seconds(5)},
      {"0s", nanoseconds(0)},
      {"-0s", nanoseconds(0)},
      {"45m", minutes(45)},
      {"90s", seconds(90)},
      {"1h30m", minutes(90)},
      {"-1.5h", minutes(-90)},
      // Fractions.
      {"5.0s", seconds(5)},
      {"5.6s", milliseconds(5600)},
      {"5.s", seconds(5)},
      {".5s", milliseconds(500)},
      {"1.004s", milliseconds(1004)},
      {"1.0040s", milliseconds(1004)},
      {"100.00100s", milliseconds(100001)},
      // Every unit, the micro sign and the Greek mu alike.
      {"10ns", nanoseconds(10)},
      {"11us", microseconds(11)},
      {"12\u00b5s", microseconds(12)},
      {"12\u03bcs", microseconds(12)},
      {"13ms", milliseconds(13)},
      {"14s", seconds(14)},
      {"15m", minutes(15)},
      {"16h", hours(16)},
      // Sequences, in any order of units.
      {"3h30m", minutes(210)},
      {"10.5s4m", minutes(4) + milliseconds(10500)},
      {"-2m3.4s", -(minutes(2) + milliseconds(3400))},
      {"1h2m3s4ms5us6ns",
       hours(1) + minutes(2) + seconds(3) + milliseconds(4) + microseconds(5) + nanoseconds(6)},
      {"39h9m14.425s", hours(39) + minutes(9) + milliseconds(14425)},
      {"1m1m", minutes(2)},
      {"52763797000ns", nanoseconds(52763797000)},
      // Digits beyond the fraction counter's precision are ignored.
      {"0.3333333333333333333h", minutes(20)},
      {"0.100000000000000000000h", minutes(6)},
      {"0.830103483285477580700h", minutes(49) + seconds(48) + nanoseconds(372539827)},
      // 2^53 + 1 survives: whole numbers never pass through a double.
      {"9007199254740993ns", nanoseconds((std::int64_t{1} << 53) + 1)},
      // The ends of the range.
      {"9223372036854775807ns", kMax},
      {"9223372036854775.807us", kMax},
      {"9223372036s854ms775us807ns", kMax},
      {"2562047h47m16.854775807s", kMax},
      {"-9223372036854775808ns", kMin},
      {"-9223372036854775.808us", kMin},
      {"-9223372036s854ms775us808ns", kMin},
      {"-2562047h47m16.854775808s", kMin},
  };
  for (const auto& c : cases) {
    const std::optional<nanoseconds> got = parseDuration(c.text);
    // ASSERT leaves the test here on a refused text, before the empty optional would be
    // dereferenced.
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(got->count(), c.want.count()) << c.text;
  }
}

TEST(DurationParse, RejectsMalformedAndOverflowingText) {
  // A magnitude of 9223372036854775808 is valid only behind a minus sign. 9223372036854776us fits
  // as a number but passes the limit by 193 once multiplied by 1000. The last entry adds 2^63
  // twice: the sum 2^64 wraps to 0 in unsigned 64 bits, so overflow has to be caught per term and
  // not on the final sum.
  const std::vector<std::string> cases = {
      "",
      "3",
      "00",
      "-",
      "+",
      "s",
      ".",
      "-.",
      ".s",
      "+.s",
      "1d",
      "1S",
      "1H",
      "1 h",
      " 1h",
      "1h ",
      "1h30",
      "1.5.s",
      "--1s",
      "+-1s",
      "1e3s",
      "abc",
      "\x85\x85",
      "\377ff",
      "hello \377ff world",
      "\ufffd",
      "\u00b5s",
      "1\u00b5",
      // Overflow of signed 64-bit nanoseconds.
      "9223372036854775808ns",
      "9223372036854775810ns",
      "-9223372036854775809ns",
      "9223372036854776us",
      "3000000h",
      "9223372036854775.808us",
      "9223372036854ms775us808ns",
      "99999999999999999999ns",
      "9223372036854775808ns9223372036854775808ns",
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(parseDuration(text).has_value()) << '"' << text << '"';
  }
}

TEST(DurationFormat, HoursMinutesSecondsWithShrinkingUnits) {
  struct Case {
    nanoseconds value;
    std::string want;
  };
  // From one second up, the lower units stay even when zero, as in "1h0m0s"; below that a single
  // unit is chosen by size, so 1200 ns becomes 1.2 microseconds. Trailing zeros of a fraction are
  // dropped but nothing is rounded: 999999999 ns is "999.999999ms", not "1s".
  const std::vector<Case> cases = {
      {minutes(30), "30m0s"},
      {hours(1), "1h0m0s"},
      {milliseconds(1500), "1.5s"},
      {milliseconds(1), "1ms"},
      {nanoseconds(1200), "1.2\u00b5s"},
      {nanoseconds(0), "0s"},
      {minutes(-5), "-5m0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(999), "999ns"},
      {nanoseconds(1100), "1.1\u00b5s"},
      {microseconds(2200), "2.2ms"},
      {nanoseconds(999999999), "999.999999ms"},
      {seconds(1), "1s"},
      {milliseconds(3300), "3.3s"},
      {minutes(4) + seconds(5), "4m5s"},
      {minutes(4) + milliseconds(5001), "4m5.001s"},
      {hours(5) + minutes(6) + milliseconds(7001), "5h6m7.001s"},
      {minutes(8) + nanoseconds(1), "8m0.000000001s"},
      {hours(100), "100h0m0s"},
      {nanoseconds(-1), "-1ns"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDuration(c.value), c.want) << c.value.count();
    // Every formatted duration reads back as the same value.
    const std::optional<nanoseconds> back = parseDuration(c.want);
    ASSERT_TRUE(back.has_value()) << c.want;
    // For kMin this also shows that the value without a positive counterpart survives both
    // directions.
    EXPECT_EQ(back->count(), c.value.count()) << c.want;
  }
}

TEST(DurationParseBool, AcceptsExactlyTheTwelveSpellings) {
  struct Case {
    std::string text;
    // std::nullopt stands for refused text.
    std::optional<bool> want;
  };
  // Case matters as a whole: all lower, all upper or a leading capital pass, while "tRUE" and
  // "fAlse" do not. Nothing is trimmed, and "01" is not read as a number.
  const std::vector<Case> cases = {
      {"1", true},
      {"t", true},
      {"T", true},
      {"true", true},
      {"TRUE", true},
      {"True", true},
      {"0", false},
      {"f", false},
      {"F", false},
      {"false", false},
      {"FALSE", false},
      {"False", false},
      {"", std::nullopt},
      {"tRUE", std::nullopt},
      {"yes", std::nullopt},
      {"on", std::nullopt},
      {"2", std::nullopt},
      {" true", std::nullopt},
      {"true ", std::nullopt},
      {"fAlse", std::nullopt},
      {"01", std::nullopt},
      {"tr", std::nullopt},
  };
  for (const auto& c : cases) {
    // An empty optional compares unequal to one holding false, so refused text cannot pass for a
    // false value.
    EXPECT_EQ(parseBool(c.text), c.want) << '"' << c.text << '"';
  }
}

}  // namespace
