/*
 * Turns the server's date text into instants and instants into RFC 3339 text. parseServerTime
 * checks the shape and splits out the fields, timeOfWallClock folds them into one count of
 * wall-clock seconds and asks the zone for the instant and its offset, and formatRFC3339 adds that
 * offset back before splitting the sum again. Both directions go through a day count since
 * 1970-01-01, and no state is kept between calls.
 */
#include "db/time_value.h"

#include <fmt/format.h>

namespace {

constexpr std::int64_t secondsPerDay = 86400;

// C++ division truncates toward zero; this rounds down, so for a positive b the rest a - q * b
// stays in 0..b-1. -1 by 86400 gives -1, not 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads `count` digits at `pos`; the error text names the offending byte.
Result<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
  int value = 0;
  // No bounds are checked here or in separator: the caller's length check must cover every
  // position read.
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!isDigit(text[i])) return failure("not [0-9]");
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

Status separator(std::string_view text, std::size_t pos, char expected) {
  if (text[pos] != expected) {
    return failure(fmt::format("bad value for field: `{}`", text[pos]));
  }
  return {};
}

}  // namespace

std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Month 0 of 2026 has floorDiv(-1, 12) = -1 and so becomes month 12 of 2025.
  year += floorDiv(month - 1, 12);
  month = month - 1 - floorDiv(month - 1, 12) * 12 + 1;
  // Howard Hinnant's days_from_civil, on the first of the month; the day
  // is added afterwards so that any day count is accepted.
  std::int64_t y = year - (month <= 2 ? 1 : 0);
  std::int64_t era = floorDiv(y, 400);
  std::int64_t yoe = y - era * 400;
  // Years run from March here, so a leap day comes last and shifts no month's start: March gives
  // 0, April 155 / 5 = 31.
  std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + (day - 1);
}

CivilDate civilFromDays(std::int64_t days) {
  std::int64_t z = days + 719468;
  std::int64_t era = floorDiv(z, 146097);
  std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term keeps an era's final day in year
  // 399: 146096 - 100 + 4 - 1 = 145999, just under 400 * 365.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts from March, so 10 and 11 are January and February of the next civil year.
  int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

TimeValue timeOfWallClock(std::int64_t year, std::int64_t month, std::int64_t day,
                          std::int64_t hour, std::int64_t minute, std::int64_t second,
                          std::int64_t nanosecond, const TimeZone& zone) {
  // Rounding down keeps the stored nanoseconds in range for negative input too: -1 carries -1
  // second and leaves 999999999.
  std::int64_t carry = floorDiv(nanosecond, 1'000'000'000);
  std::int64_t wall = daysFromCivil(year, month, day) * secondsPerDay + hour * 3600 + minute * 60 +
                      second + carry;
  TimeValue value;
  value.unixSeconds = zone.unixOfWallClock(wall);
  value.nanoseconds = static_cast<std::int32_t>(nanosecond - carry * 1'000'000'000);
  value.offsetSeconds = zone.offsetAtUnix(value.unixSeconds);
  return value;
}

Result<TimeValue> parseServerTime(std::string_view text, const TimeZone& zone) {
  static constexpr std::string_view zero = "0000-00-00 00:00:00.000000";
  std::size_t n = text.size();
  // Length 20 would be a point without digits. The fixed positions read below rely on this check.
  if (n != 10 && n != 19 && (n < 21 || n > 26)) {
    return failure(fmt::format("invalid time bytes: {}", text));
  }
  // Must come before the fields are read: month 0 and day 0 would otherwise normalise to 30
  // November of year -1.
  if (text == zero.substr(0, n)) return TimeValue{};

  auto year = digits(text, 0, 4);
  if (!year) return failure(year.error());
  if (auto s = separator(text, 4, '-'); !s) return failure(s.error());
  auto month = digits(text, 5, 2);
  if (!month) return failure(month.error());
  if (auto s = separator(text, 7, '-'); !s) return failure(s.error());
  auto day = digits(text, 8, 2);
  if (!day) return failure(day.error());
  if (n == 10) return timeOfWallClock(*year, *month, *day, 0, 0, 0, 0, zone);

  if (auto s = separator(text, 10, ' '); !s) return failure(s.error());
  auto hour = digits(text, 11, 2);
  if (!hour) return failure(hour.error());
  if (auto s = separator(text, 13, ':'); !s) return failure(s.error());
  auto minute = digits(text, 14, 2);
  if (!minute) return failure(minute.error());
  if (auto s = separator(text, 16, ':'); !s) return failure(s.error());
  auto second = digits(text, 17, 2);
  if (!second) return failure(second.error());
  std::int64_t nanos = 0;
  if (n > 19) {
    if (auto s = separator(text, 19, '.'); !s) return failure(s.error());
    auto fraction = digits(text, 20, n - 20);
    if (!fraction) return failure(fraction.error());
    nanos = *fraction;
    // Scales the fraction to nine digits: ".12" has n = 22, so 12 is multiplied seven times to
    // 120000000.
    for (std::size_t i = n - 20; i < 9; ++i) nanos *= 10;
  }
  return timeOfWallClock(*year, *month, *day, *hour, *minute, *second, nanos, zone);
}

std::string formatRFC3339(const TimeValue& value) {
  std::int64_t local = value.unixSeconds + value.offsetSeconds;
  std::int64_t days = floorDiv(local, secondsPerDay);
  // Stays in 0..86399 before 1970 as well: local -1 is day -1, second 86399.
  std::int64_t secondOfDay = local - days * secondsPerDay;
  CivilDate date = civilFromDays(days);

  std::string out;
  out.reserve(40);
  // The sign is written apart because a width of 4 would count it, making year -5 "-005".
  if (date.year < 0) {
    fmt::format_to(std::back_inserter(out), "-{:04}", -date.year);
  } else {
    fmt::format_to(std::back_inserter(out), "{:04}", date.year);
  }
  fmt::format_to(std::back_inserter(out), "-{:02}-{:02}T{:02}:{:02}:{:02}", date.month, date.day,
                 secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
  if (value.nanoseconds != 0) {
    // Padding to nine digits keeps leading zeros: 120000 becomes "000120000", then "00012".
    std::string fraction = fmt::format("{:09}", value.nanoseconds);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out.append(".").append(fraction);
  }
  if (value.offsetSeconds == 0) {
    out.push_back('Z');
  } else {
    // Whole minutes only, as RFC 3339 allows; seconds of a local mean time
    // offset are dropped.
    std::int32_t minutes = value.offsetSeconds / 60;
    // The sign is taken before the minutes are made positive: -12600 seconds are -210 minutes,
    // printed "-03:30".
    char sign = minutes < 0 ? '-' : '+';
    if (minutes < 0) minutes = -minutes;
    fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
  }
  return out;
}
