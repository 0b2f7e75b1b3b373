#include "platform/time_zone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>

#include "run_process.h"

namespace {

std::int64_t utc(std::int64_t y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  using namespace std::chrono;
  const sys_days day = year(static_cast<int>(y)) / month(static_cast<unsigned>(mo)) / static_cast<unsigned>(d);
  return std::int64_t{day.time_since_epoch().count()} * 86400 + h * 3600 + mi * 60 + s;
}

// Sets or clears TZ for one test and puts the old value back after it.
class TzGuard {
 public:
  explicit TzGuard(const char* value) {
    if (const char* old = ::getenv("TZ")) old_ = old;
    if (value) {
      ::setenv("TZ", value, 1);
    } else {
      ::unsetenv("TZ");
    }
  }
  ~TzGuard() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }

 private:
  std::optional<std::string> old_;
};

// One line of `zdump -v`: an instant, the wall clock it shows and the offset
// in force then.
struct ZdumpLine {
  std::int64_t unix;
  std::int64_t wall;
  std::int32_t offset;
};

// Seconds since 1970 of a reading such as "Sat May  3 17:59:59 1986".
std::optional<std::int64_t> readZdumpTime(std::istringstream& in) {
  static constexpr std::string_view months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  std::string weekday, month;
  int day = 0, h = 0, mi = 0, s = 0;
  std::int64_t year = 0;
  char colon1 = 0, colon2 = 0;
  if (!(in >> weekday >> month >> day >> h >> colon1 >> mi >> colon2 >> s >> year)) return {};
  const auto index = months.find(month);
  if (month.size() != 3 || index == std::string_view::npos || index % 3 != 0) return {};
  return utc(year, static_cast<int>(index / 3 + 1), day, h, mi, s);
}

// The transitions of Asia/Shanghai as the system's zdump reports them: each
// as a pair of lines, the last second before and the first second after.
std::vector<ZdumpLine> zdumpShanghai() {
  const ProcessOutcome outcome =
      runProcess("/usr/bin/zdump", {"-v", "-c", "1800,2100", "Asia/Shanghai"});
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
  std::vector<ZdumpLine> lines;
  std::istringstream text(outcome.out);
  for (std::string line; std::getline(text, line);) {
    if (line.ends_with("= NULL")) continue;  // the ends of the time range
    std::istringstream in(line);
    std::string zone, ut, equals, abbreviation, isdst, gmtoff;
    in >> zone;
    const auto unix = readZdumpTime(in);
    in >> ut >> equals;
    const auto wall = readZdumpTime(in);
    in >> abbreviation >> isdst >> gmtoff;
    if (!unix || !wall || ut != "UT" || !gmtoff.starts_with("gmtoff=")) {
      ADD_FAILURE() << "unexpected zdump line: " << line;
      return {};
    }
    lines.push_back({*unix, *wall, std::stoi(gmtoff.substr(7))});
  }
  return lines;
}

TEST(TimeZoneShanghai, OffsetsAtInstants) {
  auto zone = loadTimeZone("Asia/Shanghai");
  ASSERT_TRUE(zone) << zone.error().text;
  struct Case {
    std::int64_t unix;
    std::int32_t offset;
  } cases[] = {
      {utc(2026, 3, 15), 8 * 3600},
      {utc(2026, 7, 1), 8 * 3600},  // no daylight time today
      {utc(2100, 7, 1), 8 * 3600},  // past the last transition
      {utc(1988, 7, 1), 9 * 3600},
      {utc(1986, 5, 3, 17, 59, 59), 8 * 3600},  // first DST start at 02:00 local
      {utc(1986, 5, 3, 18), 9 * 3600},
      {utc(1991, 9, 14, 16, 59, 59), 9 * 3600},  // last DST end
      {utc(1991, 9, 14, 17), 8 * 3600},
      {utc(1800, 1, 1), 29143},  // local mean time, +08:05:43
  };
  for (const auto& c : cases) {
    EXPECT_EQ((*zone)->offsetAtUnix(c.unix), c.offset) << c.unix;
  }
}

TEST(TimeZoneShanghai, WallClockToInstant) {
  auto zone = loadTimeZone("Asia/Shanghai");
  ASSERT_TRUE(zone) << zone.error().text;
  struct Case {
    const char* what;
    std::int64_t wall;
    std::int64_t unix;
  } cases[] = {
      {"standard time", utc(2026, 1, 1), utc(2025, 12, 31, 16)},
      {"daylight time", utc(1988, 7, 1, 12), utc(1988, 7, 1, 3)},
      // 02:30 on 1986-05-04 never happened; Go resolves it with the offset
      // in force before the jump, landing on 03:30 daylight time.
      {"gap", utc(1986, 5, 4, 2, 30), utc(1986, 5, 3, 18, 30)},
      // 01:30 on 1986-09-14 happened twice; the later, standard one wins.
      {"overlap", utc(1986, 9, 14, 1, 30), utc(1986, 9, 13, 17, 30)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((*zone)->unixOfWallClock(c.wall), c.unix) << c.what;
  }
}

TEST(TimeZoneShanghai, MatchesZdump) {
  auto zone = loadTimeZone("Asia/Shanghai");
  ASSERT_TRUE(zone) << zone.error().text;
  const TimeZone& z = **zone;
  const std::vector<ZdumpLine> lines = zdumpShanghai();
  ASSERT_EQ(lines.size() % 2, 0u);
  // The daylight-saving years 1986 to 1991: two transitions a year.
  std::size_t inDstYears = 0;
  for (const auto& line : lines) {
    if (line.unix >= utc(1986, 1, 1) && line.unix < utc(1992, 1, 1)) ++inDstYears;
  }
  ASSERT_EQ(inDstYears, 6u * 2 * 2);

  for (std::size_t i = 0; i < lines.size(); i += 2) {
    const ZdumpLine& before = lines[i];
    const ZdumpLine& after = lines[i + 1];
    ASSERT_EQ(after.unix, before.unix + 1);
    SCOPED_TRACE(testing::Message() << "transition at " << after.unix);
    // Instant to wall clock, on both sides of the change and halfway to the
    // next one (a year on after the last).
    EXPECT_EQ(z.offsetAtUnix(before.unix), before.offset);
    EXPECT_EQ(before.unix + z.offsetAtUnix(before.unix), before.wall);
    EXPECT_EQ(z.offsetAtUnix(after.unix), after.offset);
    EXPECT_EQ(after.unix + z.offsetAtUnix(after.unix), after.wall);
    const std::int64_t next = i + 2 < lines.size() ? lines[i + 2].unix : after.unix + 2 * 365 * 86400;
    EXPECT_EQ(z.offsetAtUnix(after.unix + (next - after.unix) / 2), after.offset);

    // Wall clock to instant. A reading in a gap is read with the offset
    // before the jump, which lands after it; a reading in a fold is the
    // later, standard one.
    const std::int64_t jump = after.offset - before.offset;
    EXPECT_EQ(z.unixOfWallClock(after.wall), after.unix);
    if (jump > 0) {
      EXPECT_EQ(z.unixOfWallClock(before.wall), before.unix);
      const std::int64_t gap = before.wall + 1 + jump / 2;
      EXPECT_EQ(z.unixOfWallClock(gap), gap - before.offset) << "gap reading " << gap;
    } else {
      EXPECT_EQ(z.unixOfWallClock(before.wall), before.unix - jump) << "fold reading";
      const std::int64_t fold = after.wall - jump / 2;
      EXPECT_EQ(z.unixOfWallClock(fold), fold - after.offset) << "fold reading " << fold;
    }
  }

  // Today: the offset after the last change, both ways.
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_EQ(z.offsetAtUnix(now), lines.back().offset);
  EXPECT_EQ(z.unixOfWallClock(now + lines.back().offset), now);
}

TEST(TimeZoneErrors, NamesThatDoNotLoad) {
  struct Case {
    const char* name;
    const char* error;
  } cases[] = {
      {"Asia/Nowhere", "unknown time zone Asia/Nowhere"},
      {"Asia", "unknown time zone Asia"},
      {"asia/shanghai", "unknown time zone asia/shanghai"},
      {"../etc/passwd", "time: invalid location name"},
      {"Asia/../Asia/Shanghai", "time: invalid location name"},
      {"/etc/localtime", "time: invalid location name"},
  };
  for (const auto& c : cases) {
    auto zone = loadTimeZone(c.name);
    ASSERT_FALSE(zone) << c.name;
    EXPECT_EQ(zone.error().text, c.error) << c.name;
  }
}

TEST(TimeZoneNames, UtcAndLocal) {
  struct Case {
    const char* name;
    const char* tz;  // nullptr: unset
    std::int32_t offset;  // in July 2026
  } cases[] = {
      {"UTC", "Asia/Shanghai", 0},
      {"", nullptr, 0},
      {"Local", "Asia/Shanghai", 8 * 3600},
      {"Local", ":Asia/Shanghai", 8 * 3600},
      {"Local", "/usr/share/zoneinfo/Asia/Shanghai", 8 * 3600},
      {"Local", "", 0},
      {"Local", "Europe/Berlin", 2 * 3600},
  };
  for (const auto& c : cases) {
    TzGuard tz(c.tz);
    auto zone = loadTimeZone(c.name);
    ASSERT_TRUE(zone) << c.name << " TZ=" << (c.tz ? c.tz : "(unset)") << ": " << zone.error().text;
    EXPECT_EQ((*zone)->offsetAtUnix(utc(2026, 7, 1)), c.offset) << c.name << " TZ=" << (c.tz ? c.tz : "");
  }
  TzGuard nowhere("Asia/Nowhere");
  auto zone = loadTimeZone("Local");
  ASSERT_FALSE(zone);
  EXPECT_EQ(zone.error().text, "unknown time zone Asia/Nowhere");
}

}  // namespace
