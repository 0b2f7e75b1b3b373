/*
 * Checks the way from a server's date text through parseServerTime and a time zone to a TimeValue,
 * and from there through formatRFC3339 to text. The cases fix how the zone supplies the offset,
 * how overflowing fields roll over and which error a malformed text gives. Zones load through
 * loadTimeZone, which can fail, so the tests assert success before they dereference a result.
 */
#include "db/time_value.h"

#include <gtest/gtest.h>

#include "platform/time_zone.h"

namespace {

// The offset follows the zone's rules on the date itself, so Shanghai gives +09:00 in the summer
// of 1988, when daylight saving applied, and +08:00 in 2026. Trailing zeros of the fraction are
// dropped: .120 prints as .12 and .000000 prints nothing. In 2026-00-00, month 0 is December 2025
// and day 0 is the day before its first, which gives 2025-11-30.
TEST(TimeValue, ServerTextToRFC3339) {
  auto shanghai = loadTimeZone("Asia/Shanghai");
  ASSERT_TRUE(shanghai) << shanghai.error().text;
  auto utcZone = loadTimeZone("UTC");
  ASSERT_TRUE(utcZone);
  struct Case {
    const char* text;
    bool inUtc;
    const char* formatted;
  } cases[] = {
      {"2026-03-15", false, "2026-03-15T00:00:00+08:00"},
      {"2026-03-15 08:30:00", false, "2026-03-15T08:30:00+08:00"},
      {"2026-03-15 08:30:00.120", false, "2026-03-15T08:30:00.12+08:00"},
      {"2026-03-15 08:30:00.123456", false, "2026-03-15T08:30:00.123456+08:00"},
      {"2026-03-15 08:30:00.000000", false, "2026-03-15T08:30:00+08:00"},
      {"2026-03-15 08:30:00.5", true, "2026-03-15T08:30:00.5Z"},
      {"1988-07-01 12:00:00", false, "1988-07-01T12:00:00+09:00"},
      // Out-of-range fields carry over as in Go's time.Date.
      {"2026-00-00", false, "2025-11-30T00:00:00+08:00"},
      {"2026-02-30", false, "2026-03-02T00:00:00+08:00"},
      {"2024-13-01 00:00:00", false, "2025-01-01T00:00:00+08:00"},
      {"2026-01-01 24:00:00", false, "2026-01-02T00:00:00+08:00"},
      // Every all-zero form is the zero time, whatever the zone.
      {"0000-00-00", false, "0001-01-01T00:00:00Z"},
      {"0000-00-00 00:00:00", false, "0001-01-01T00:00:00Z"},
      {"0000-00-00 00:00:00.000", false, "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    // The first star unwraps the load result and the second reaches the zone it holds.
    auto value = parseServerTime(c.text, c.inUtc ? **utcZone : **shanghai);
    ASSERT_TRUE(value) << c.text << ": " << value.error().text;
    EXPECT_EQ(formatRFC3339(*value), c.formatted) << c.text;
  }
}

// The zero time is an instant, not a wall-clock reading: midnight of 0001-01-01 in Shanghai lies
// hours before the same reading in UTC, so it must not count as zero. A default TimeValue is this
// year 1 value, unlike the {0, 0, 0} below, which is 1970.
TEST(TimeValue, ZeroDateIsTheZeroTime) {
  auto shanghai = loadTimeZone("Asia/Shanghai");
  ASSERT_TRUE(shanghai);
  auto value = parseServerTime("0000-00-00 00:00:00", **shanghai);
  ASSERT_TRUE(value);
  EXPECT_TRUE(value->isZero());
  EXPECT_EQ(*value, TimeValue{});
  auto real = parseServerTime("0001-01-01 00:00:00", **shanghai);
  ASSERT_TRUE(real);
  EXPECT_FALSE(real->isZero());
}

// A text of the wrong length is reported whole, as with the 9 characters of 2026-3-15. When the
// length fits, a wrong separator is named by its character and a non-digit gives the fixed digit
// message.
TEST(TimeValue, MalformedText) {
  auto shanghai = loadTimeZone("Asia/Shanghai");
  ASSERT_TRUE(shanghai);
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"2026-3-15", "invalid time bytes: 2026-3-15"},
      {"", "invalid time bytes: "},
      {"2026-03-15 08:30", "invalid time bytes: 2026-03-15 08:30"},
      {"2026/03/15", "bad value for field: `/`"},
      {"2026-03-15T08:30:00", "bad value for field: `T`"},
      {"2026-03-15 08:30:00,5", "bad value for field: `,`"},
      {"2026-03-1x", "not [0-9]"},
      {"2026-03-15 08:30:00.12a", "not [0-9]"},
  };
  for (const auto& c : cases) {
    auto value = parseServerTime(c.text, **shanghai);
    ASSERT_FALSE(value) << c.text;
    EXPECT_EQ(value.error().text, c.error) << c.text;
  }
}

TEST(TimeValue, OffsetsInFormat) {
  struct Case {
    // The fields are seconds since 1970 in UTC, nanoseconds that count forward from that second,
    // and the offset in seconds. So {-1, 999999999, 0} is one nanosecond before 1970. An offset of
    // 29143 is 8 h 5 min 43 s: the clock shows the 43 seconds, but the suffix stops at minutes.
    TimeValue value;
    const char* formatted;
  } cases[] = {
      {{0, 0, 0}, "1970-01-01T00:00:00Z"},
      {{0, 0, -5 * 3600}, "1969-12-31T19:00:00-05:00"},
      {{0, 0, 5 * 3600 + 30 * 60}, "1970-01-01T05:30:00+05:30"},
      {{0, 0, 29143}, "1970-01-01T08:05:43+08:05"},
      {{-1, 999999999, 0}, "1969-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatRFC3339(c.value), c.formatted);
  }
}

}  // namespace
