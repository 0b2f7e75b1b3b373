#include "platform/time_zone.h"

#include <date/tz.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

// The library's spans start at 1 January of year -32767; an earlier instant
// is looked up there, under the offset that also holds for it.
constexpr std::int64_t firstInstant =
    date::sys_seconds{date::sys_days{date::year::min() / date::January / 1}}
        .time_since_epoch()
        .count();

class DatabaseZone final : public TimeZone {
 public:
  // `zone` belongs to the library's database, which lives until exit.
  explicit DatabaseZone(const date::time_zone* zone) : zone_(zone) {}

  std::int32_t offsetAtUnix(std::int64_t unixSeconds) const override {
    return static_cast<std::int32_t>(lookup(unixSeconds).offset.count());
  }

  std::int64_t unixOfWallClock(std::int64_t wallSeconds) const override {
    // Look the wall clock up as if it were UTC, then correct once with the
    // offset found: a reading in a gap takes the offset before the jump and
    // one in a fold the later, standard reading east of UTC, as Go's
    // time.Date does. The library's own choice (the jump's instant for a
    // gap) differs, so it is not used.
    const date::sys_info span = lookup(wallSeconds);
    const std::int64_t offset = span.offset.count();
    if (offset == 0) return wallSeconds;
    const std::int64_t utc = wallSeconds - offset;
    if (utc < span.begin.time_since_epoch().count() || utc >= span.end.time_since_epoch().count()) {
      return wallSeconds - lookup(utc).offset.count();
    }
    return wallSeconds - offset;
  }

 private:
  date::sys_info lookup(std::int64_t unixSeconds) const {
    return zone_->get_info(
        date::sys_seconds{std::chrono::seconds{std::max(unixSeconds, firstInstant)}});
  }

  const date::time_zone* zone_;
};

class FixedZone final : public TimeZone {
 public:
  std::int32_t offsetAtUnix(std::int64_t) const override { return 0; }
  std::int64_t unixOfWallClock(std::int64_t wallSeconds) const override { return wallSeconds; }
};

// The zone named by $TZ, or the system's own (/etc/localtime) when unset.
Result<std::shared_ptr<const TimeZone>> loadLocalZone() {
  const char* tz = std::getenv("TZ");
  if (tz != nullptr) {
    if (*tz == '\0') return std::make_shared<const FixedZone>();
    std::string_view name = *tz == ':' ? tz + 1 : tz;
    // A path is only understood inside the database the library reads.
    constexpr std::string_view database = "/usr/share/zoneinfo/";
    if (name.starts_with(database)) name.remove_prefix(database.size());
    if (name.starts_with('/')) return failure("unknown time zone Local");
    return loadTimeZone(name);
  }
  std::string name;
  try {
    name = date::current_zone()->name();
  } catch (const std::exception&) {
    return failure("unknown time zone Local");
  }
  return loadTimeZone(name);
}

}  // namespace

Result<std::shared_ptr<const TimeZone>> loadTimeZone(std::string_view name) {
  if (name.empty() || name == "UTC") {
    return std::make_shared<const FixedZone>();
  }
  // Names come from operators; they must not reach outside the database.
  if (name.front() == '/' || name.find("..") != std::string_view::npos) {
    return failure("time: invalid location name");
  }
  if (name == "Local") return loadLocalZone();

  // The library throws; nothing of that leaves this unit. A database that
  // cannot be read at all counts as one without the zone.
  const date::time_zone* zone = nullptr;
  try {
    zone = date::locate_zone(name);
  } catch (const std::exception&) {
    return failure("unknown time zone " + std::string(name));
  }
  try {
    // The zone's file is read on first use: read it now, so that a broken
    // file fails here and no later lookup can throw.
    (void)zone->get_info(date::sys_seconds{});
  } catch (const std::exception&) {
    return failure("malformed time zone information");
  }
  return std::make_shared<const DatabaseZone>(zone);
}
