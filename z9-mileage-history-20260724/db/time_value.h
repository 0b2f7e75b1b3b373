#pragma once
// Instants as the database layer hands out DATE, DATETIME and TIMESTAMP
// values, and the proleptic Gregorian calendar arithmetic behind them.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/time_zone.h"

// Days since 1970-01-01 of a calendar date. Month and day need not lie in
// range: month 0 is December of the year before, day 0 the last day of the
// month before, and so on in both directions.
[[nodiscard]] std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day);

struct CivilDate {
  std::int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// The calendar date of a day count since 1970-01-01.
[[nodiscard]] CivilDate civilFromDays(std::int64_t days);

// An instant together with the UTC offset of the zone it was read in.
// The zero value is the zero time: 0001-01-01T00:00:00Z.
struct TimeValue {
  // Seconds since 1970-01-01T00:00:00Z; the zero time sits far before it.
  std::int64_t unixSeconds = zeroUnixSeconds;
  std::int32_t nanoseconds = 0;  // 0..999999999
  std::int32_t offsetSeconds = 0;

  // 0001-01-01T00:00:00Z in Unix seconds.
  static constexpr std::int64_t zeroUnixSeconds = -62135596800;

  [[nodiscard]] bool isZero() const {
    return unixSeconds == zeroUnixSeconds && nanoseconds == 0;
  }
  friend bool operator==(const TimeValue&, const TimeValue&) = default;
};

// The instant of a wall-clock reading in `zone`, normalised as Go's
// time.Date does: every field may overflow into the next larger one.
[[nodiscard]] TimeValue timeOfWallClock(std::int64_t year, std::int64_t month, std::int64_t day,
                                        std::int64_t hour, std::int64_t minute,
                                        std::int64_t second, std::int64_t nanosecond,
                                        const TimeZone& zone);

// Reads the text the server sends for a DATE ("YYYY-MM-DD") or a DATETIME or
// TIMESTAMP ("YYYY-MM-DD hh:mm:ss" with up to six fraction digits) as a
// wall-clock time in `zone`. A value whose digits are all zero is the zero
// time. Fails when the text has another shape: "invalid time bytes: TEXT"
// for a wrong length, "bad value for field: `C`" for a wrong separator and
// "not [0-9]" for a wrong digit.
[[nodiscard]] Result<TimeValue> parseServerTime(std::string_view text, const TimeZone& zone);

// RFC 3339 with the fraction trimmed of trailing zeros and left out when it
// is zero: 2026-03-15T08:30:00.12+08:00, 0001-01-01T00:00:00Z.
[[nodiscard]] std::string formatRFC3339(const TimeValue& value);
