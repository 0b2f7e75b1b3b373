#include "time_zone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <stdlib.h>

#include "temp_dir.h"
#include "time_value.h"

namespace {

std::int64_t utc(std::int64_t y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

// Sets or clears TZDIR for one test and puts the old value back after it.
class TzdirGuard {
 public:
  explicit TzdirGuard(const char* value) {
    if (const char* old = ::getenv("TZDIR")) old_ = old;
    if (value) {
      ::setenv("TZDIR", value, 1);
    } else {
      ::unsetenv("TZDIR");
    }
  }
  ~TzdirGuard() {
    if (old_) {
      ::setenv("TZDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TZDIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

// Builds TZif files: one transition list and type table, written as a v1
// file or as a v2 file whose 32-bit section is left empty so that only the
// 64-bit section and the footer can give the right answers.
struct Tzif {
  struct Type {
    std::int32_t offset;
    bool dst;
  };
  std::vector<std::int64_t> times = {};
  std::vector<std::uint8_t> indices = {};
  std::vector<Type> types = {};
  std::string footer = {};

  static void be(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
  }

  void block(std::string& out, char version, int timeSize, bool empty) const {
    out += "TZif";
    out.push_back(version);
    out.append(15, '\0');
    std::uint32_t timecnt = empty ? 0 : static_cast<std::uint32_t>(times.size());
    std::uint32_t typecnt = empty ? 1 : static_cast<std::uint32_t>(types.size());
    for (std::uint32_t count : {0u, 0u, 0u, timecnt, typecnt, 4u}) be(out, count, 4);
    for (std::uint32_t i = 0; i < timecnt; ++i) {
      be(out, static_cast<std::uint64_t>(times[i]), timeSize);
    }
    for (std::uint32_t i = 0; i < timecnt; ++i) out.push_back(static_cast<char>(indices[i]));
    for (std::uint32_t i = 0; i < typecnt; ++i) {
      be(out, static_cast<std::uint32_t>(empty ? 0 : types[i].offset), 4);
      out.push_back(empty ? 0 : types[i].dst);
      out.push_back(0);
    }
    out.append("ZZZ", 4);
  }

  std::string v1() const {
    std::string out;
    block(out, '\0', 4, false);
    return out;
  }

  std::string v2() const {
    std::string out;
    block(out, '2', 4, true);
    block(out, '2', 8, false);
    out += "\n" + footer + "\n";
    return out;
  }
};

TEST(TimeZoneShanghai, OffsetsAtInstants) {
  TzdirGuard tzdir(nullptr);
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
  TzdirGuard tzdir(nullptr);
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

TEST(TimeZoneFile, VersionOneAndFooterRules) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "Test");
  // Two zones with the same transitions: a v1 file, and a v2 file whose
  // 32-bit section is empty.
  const Tzif fixed{.times = {utc(2000, 1, 1)},
                   .indices = {1},
                   .types = {{3600, false}, {7200, true}},
                   .footer = "XYZ-2"};
  dir.write("Test/V1", fixed.v1());
  dir.write("Test/V2", fixed.v2());
  // No transitions: everything comes from the footer's daylight rules.
  const Tzif east{.types = {{-18000, false}}, .footer = "EST5EDT,M3.2.0,M11.1.0"};
  dir.write("Test/East", east.v2());
  // Southern hemisphere, daylight time spanning the new year; explicit
  // change times and quoted names.
  const Tzif south{.types = {{36000, false}}, .footer = "<+10>-10<+11>,M10.1.0,M4.1.0/3"};
  dir.write("Test/South", south.v2());
  TzdirGuard tzdir(dir.path().c_str());

  struct Case {
    const char* zone;
    std::int64_t unix;
    std::int32_t offset;
  } cases[] = {
      {"Test/V1", utc(1999, 12, 31, 23, 59, 59), 3600},
      {"Test/V1", utc(2000, 1, 1), 7200},
      {"Test/V1", utc(2050, 1, 1), 7200},
      {"Test/V2", utc(1999, 12, 31, 23, 59, 59), 3600},
      {"Test/V2", utc(2050, 1, 1), 7200},
      {"Test/East", utc(2030, 1, 15), -5 * 3600},
      {"Test/East", utc(2030, 7, 15), -4 * 3600},
      // 2030: second Sunday of March is the 10th, first Sunday of
      // November the 3rd; both changes at 02:00 local.
      {"Test/East", utc(2030, 3, 10, 6, 59, 59), -5 * 3600},
      {"Test/East", utc(2030, 3, 10, 7), -4 * 3600},
      {"Test/East", utc(2030, 11, 3, 5, 59, 59), -4 * 3600},
      {"Test/East", utc(2030, 11, 3, 6), -5 * 3600},
      {"Test/South", utc(2030, 1, 15), 11 * 3600},
      {"Test/South", utc(2030, 7, 15), 10 * 3600},
      // First Sunday of April 2030 is the 7th: 03:00 daylight time.
      {"Test/South", utc(2030, 4, 6, 15, 59, 59), 11 * 3600},
      {"Test/South", utc(2030, 4, 6, 16), 10 * 3600},
  };
  for (const auto& c : cases) {
    auto zone = loadTimeZone(c.zone);
    ASSERT_TRUE(zone) << c.zone << ": " << zone.error().text;
    EXPECT_EQ((*zone)->offsetAtUnix(c.unix), c.offset) << c.zone << " at " << c.unix;
  }

  auto east2 = loadTimeZone("Test/East");
  ASSERT_TRUE(east2);
  // 02:30 on the spring-forward day does not exist; Go's resolution takes
  // the daylight offset found for the corrected instant, which lands on
  // 01:30 standard time (west of UTC the gap resolves backwards).
  EXPECT_EQ((*east2)->unixOfWallClock(utc(2030, 3, 10, 2, 30)), utc(2030, 3, 10, 6, 30));
  EXPECT_EQ((*east2)->unixOfWallClock(utc(2030, 7, 1, 12)), utc(2030, 7, 1, 16));
}

TEST(TimeZoneErrors, NamesThatDoNotLoad) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "Asia");
  dir.write("Garbage", "this is not zone data");
  dir.write("Truncated", Tzif{.types = {{0, false}}, .footer = "UTC0"}.v2().substr(0, 60));
  TzdirGuard tzdir(dir.path().c_str());
  struct Case {
    const char* name;
    const char* error;
  } cases[] = {
      {"Asia/Shanghai", "unknown time zone Asia/Shanghai"},
      {"Asia", "unknown time zone Asia"},
      {"../etc/passwd", "time: invalid location name"},
      {"Asia/../Garbage", "time: invalid location name"},
      {"/etc/localtime", "time: invalid location name"},
      {"Garbage", "malformed time zone information"},
      {"Truncated", "malformed time zone information"},
  };
  for (const auto& c : cases) {
    auto zone = loadTimeZone(c.name);
    ASSERT_FALSE(zone) << c.name;
    EXPECT_EQ(zone.error().text, c.error) << c.name;
  }
}

TEST(TimeZoneErrors, UtcNeedsNoDatabase) {
  TempDir dir;
  TzdirGuard tzdir(dir.path().c_str());
  auto zone = loadTimeZone("UTC");
  ASSERT_TRUE(zone) << zone.error().text;
  EXPECT_EQ((*zone)->offsetAtUnix(utc(2026, 1, 1)), 0);
  EXPECT_EQ((*zone)->unixOfWallClock(utc(2026, 1, 1)), utc(2026, 1, 1));
}

}  // namespace
