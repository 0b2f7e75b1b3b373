#pragma once
// A time zone read from the system's time-zone database in
// /usr/share/zoneinfo, through the date library (libdate-tz). Transitions
// are those the zone files list: the rule a file gives for times after its
// last transition is not applied.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

class TimeZone {
 public:
  virtual ~TimeZone() = default;
  // Offset from UTC in seconds in force at the given Unix time.
  [[nodiscard]] virtual std::int32_t offsetAtUnix(std::int64_t unixSeconds) const = 0;
  // Unix time of a wall-clock reading in this zone, given as seconds since
  // 1970-01-01T00:00:00 of that wall clock.
  [[nodiscard]] virtual std::int64_t unixOfWallClock(std::int64_t wallSeconds) const = 0;
};

// "UTC" and the empty name need no database; "Local" is the zone $TZ names,
// else the system's own. Fails with "unknown time zone NAME" when the
// database has no such entry or cannot be read, "time: invalid location name"
// for a name that leaves the database, and "malformed time zone information"
// when the zone's file does not read.
[[nodiscard]] Result<std::shared_ptr<const TimeZone>> loadTimeZone(std::string_view name);
