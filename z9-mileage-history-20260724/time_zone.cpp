/*
 * Turns a zone name into an object that converts between Unix time and local wall-clock time.
 * loadTimeZone picks either a fixed UTC zone or a path, whose bytes parseTzif checks and copies
 * into a TzifZone. Lookups there search the sorted transitions and, past the last one, apply the
 * footer rule that TzParser read, if there is one. The lookups index their tables unchecked and so
 * depend on the checks made while parsing.
 */
#include "time_zone.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <expected>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>

#include "system_error.h"
#include "time_value.h"

namespace {

// alpha and omega mark a span with no known start or end.
constexpr std::int64_t alpha = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t omega = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t secondsPerDay = 86400;

const char* const malformed = "malformed time zone information";

// The offset in force at an instant and the span [start, end) over which it
// holds, as far as the zone data tells.
struct Span {
  std::int32_t offset;
  std::int64_t start;
  std::int64_t end;
};

struct LocalType {
  std::int32_t offset;
  bool isDst;
};

bool isLeap(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int daysIn(int month, std::int64_t year) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// One end of a daylight-saving period in a POSIX TZ rule.
struct Rule {
  enum Kind { julian, dayOfYear, monthWeekDay } kind = monthWeekDay;
  // The meaning of day follows kind: 1 to 365 for julian, 0 to 365 for dayOfYear, and a weekday
  // with Sunday as 0 for monthWeekDay. week and month are set only for the last, where week 5
  // means the last such weekday.
  int day = 0;
  int week = 0;
  int month = 0;
  std::int32_t time = 2 * 3600;  // seconds after local midnight
};

// The footer of a TZif file: a POSIX TZ string such as "CST-8" or
// "EST5EDT,M3.2.0,M11.1.0". Offsets here are seconds east of UTC.
struct PosixZone {
  std::int32_t stdOffset = 0;
  bool hasDst = false;
  std::int32_t dstOffset = 0;
  Rule start;
  Rule end;
};

// Recursive descent over s_: each helper strips what it matched from the front. A failure can
// leave s_ partly consumed, so a parser serves for one parse() only.
class TzParser {
 public:
  explicit TzParser(std::string_view text) : s_(text) {}

  std::optional<PosixZone> parse() {
    PosixZone zone;
    if (!name()) return std::nullopt;
    auto stdOff = offset();
    if (!stdOff) return std::nullopt;
    // POSIX counts offsets west of UTC as positive, hence the sign change: "CST-8" yields +28800.
    zone.stdOffset = -*stdOff;
    if (s_.empty() || s_.front() == ',') {
      return zone;
    }
    if (!name()) return std::nullopt;
    zone.hasDst = true;
    // Without an offset of its own, daylight time is one hour ahead of standard: "EST5EDT" gives
    // -18000 and -14400.
    zone.dstOffset = zone.stdOffset + 3600;
    if (!s_.empty() && s_.front() != ',') {
      auto dstOff = offset();
      if (!dstOff) return std::nullopt;
      zone.dstOffset = -*dstOff;
    }
    if (s_.empty()) {
      // The rules the US used when POSIX was written.
      s_ = ",M3.2.0,M11.1.0";
    }
    if (s_.front() != ',') return std::nullopt;
    s_.remove_prefix(1);
    auto start = rule();
    if (!start || s_.empty() || s_.front() != ',') return std::nullopt;
    s_.remove_prefix(1);
    auto end = rule();
    // Text left over after the second rule makes the whole string invalid.
    if (!end || !s_.empty()) return std::nullopt;
    zone.start = *start;
    zone.end = *end;
    return zone;
  }

 private:
  // Only steps over the name, which is not kept. The quoted form admits digits and signs, as in
  // "<+03>-3"; a bare name needs at least three letters.
  bool name() {
    if (!s_.empty() && s_.front() == '<') {
      auto close = s_.find('>');
      if (close == std::string_view::npos) return false;
      s_.remove_prefix(close + 1);
      return true;
    }
    std::size_t n = 0;
    while (n < s_.size() && std::isalpha(static_cast<unsigned char>(s_[n]))) ++n;
    if (n < 3) return false;
    s_.remove_prefix(n);
    return true;
  }

  // Reads at most three digits, so value cannot overflow; a fourth stays in s_ for the caller to
  // trip over. Both bounds are inclusive.
  std::optional<int> number(int min, int max) {
    std::size_t n = 0;
    int value = 0;
    while (n < s_.size() && n < 3 && s_[n] >= '0' && s_[n] <= '9') {
      value = value * 10 + (s_[n] - '0');
      ++n;
    }
    if (n == 0 || value < min || value > max) return std::nullopt;
    s_.remove_prefix(n);
    return value;
  }

  // [+-]hh[:mm[:ss]], hours up to 167 as TZif v3 allows for rule times.
  std::optional<std::int32_t> offset() {
    // The sign covers the whole value, not just the hours: "-3:30" is -(10800 + 1800) = -12600.
    int sign = 1;
    if (!s_.empty() && (s_.front() == '+' || s_.front() == '-')) {
      if (s_.front() == '-') sign = -1;
      s_.remove_prefix(1);
    }
    auto hours = number(0, 167);
    if (!hours) return std::nullopt;
    std::int32_t total = *hours * 3600;
    for (int factor : {60, 1}) {
      if (s_.empty() || s_.front() != ':') break;
      s_.remove_prefix(1);
      auto part = number(0, 59);
      if (!part) return std::nullopt;
      total += *part * factor;
    }
    return sign * total;
  }

  std::optional<Rule> rule() {
    Rule r;
    if (s_.empty()) return std::nullopt;
    if (s_.front() == 'J') {
      s_.remove_prefix(1);
      auto day = number(1, 365);
      if (!day) return std::nullopt;
      r.kind = Rule::julian;
      r.day = *day;
    } else if (s_.front() == 'M') {
      s_.remove_prefix(1);
      auto month = number(1, 12);
      if (!month || s_.empty() || s_.front() != '.') return std::nullopt;
      s_.remove_prefix(1);
      auto week = number(1, 5);
      if (!week || s_.empty() || s_.front() != '.') return std::nullopt;
      s_.remove_prefix(1);
      auto day = number(0, 6);
      if (!day) return std::nullopt;
      r.kind = Rule::monthWeekDay;
      r.month = *month;
      r.week = *week;
      r.day = *day;
    } else {
      auto day = number(0, 365);
      if (!day) return std::nullopt;
      r.kind = Rule::dayOfYear;
      r.day = *day;
    }
    if (!s_.empty() && s_.front() == '/') {
      s_.remove_prefix(1);
      auto time = offset();
      if (!time) return std::nullopt;
      // The time may be negative or exceed a day, which moves the change to another date: "/-1"
      // means 23:00 on the day before.
      r.time = *time;
    }
    return r;
  }

  std::string_view s_;
};

// Seconds from the start of `year` (UTC) to the moment the rule fires, for a
// zone currently `offset` seconds east of UTC.
std::int64_t ruleTime(std::int64_t year, const Rule& r, std::int32_t offset) {
  std::int64_t day = 0;
  switch (r.kind) {
    case Rule::julian:
      // Day 1..365, February 29 never counted.
      day = r.day - 1;
      // Day 60 is 1 March in every year. In a leap year its zero-based index must go from 59,
      // which is 29 February, to 60.
      if (isLeap(year) && r.day >= 60) ++day;
      break;
    case Rule::dayOfYear:
      day = r.day;
      break;
    case Rule::monthWeekDay: {
      std::int64_t first = daysFromCivil(year, r.month, 1);
      // 1970-01-01 was a Thursday (4).
      int firstWeekday = static_cast<int>(((first % 7) + 7 + 4) % 7);
      // dayOfMonth is zero-based and starts at the first matching weekday. For M3.2.0 in 2024, 1
      // March is a Friday (5), so (0 - 5 + 7) % 7 = 2 is 3 March, and one more week gives 10
      // March.
      int dayOfMonth = (r.day - firstWeekday + 7) % 7;
      for (int i = 1; i < r.week; ++i) {
        // Stops before leaving the month, which makes week 5 the last such weekday even when there
        // are only four.
        if (dayOfMonth + 7 >= daysIn(r.month, year)) break;
        dayOfMonth += 7;
      }
      day = first + dayOfMonth - daysFromCivil(year, 1, 1);
      break;
    }
  }
  // Taking the offset away turns local time into UTC: 02:00 at -18000 is 7200 + 18000 = 25200, or
  // 07:00 UTC.
  return day * secondsPerDay + r.time - offset;
}

// The offset the footer rule gives for `unix`, with the span around it.
Span posixSpan(const PosixZone& zone, std::int64_t lastTransition, std::int64_t unix) {
  if (!zone.hasDst) {
    return {zone.stdOffset, lastTransition, omega};
  }
  // Division truncates toward zero, so instants before 1970 need rounding down by hand: -1 gives
  // -86400 / 86400 = -1, the last day of 1969.
  std::int64_t days = unix >= 0 ? unix / secondsPerDay : (unix - secondsPerDay + 1) / secondsPerDay;
  std::int64_t year = civilFromDays(days).year;
  std::int64_t yearStart = daysFromCivil(year, 1, 1) * secondsPerDay;
  std::int64_t yearLength = (isLeap(year) ? 366 : 365) * secondsPerDay;
  // Each rule is read on the clock in force just before the change: standard time for the start,
  // daylight time for the end.
  std::int64_t startSec = ruleTime(year, zone.start, zone.stdOffset);
  std::int64_t endSec = ruleTime(year, zone.end, zone.dstOffset);
  std::int32_t stdOffset = zone.stdOffset;
  std::int32_t dstOffset = zone.dstOffset;
  // Southern hemisphere: the "daylight" period wraps around the new year.
  if (endSec < startSec) {
    // After the swap, stdOffset is the offset outside [startSec, endSec) and dstOffset the one
    // inside, whatever their names say.
    std::swap(startSec, endSec);
    std::swap(stdOffset, dstOffset);
  }
  std::int64_t ysec = unix - yearStart;
  // Spans end at the edge of the UTC year even if the same offset goes on beyond it. That only
  // costs unixOfWallClock a second lookup.
  if (ysec < startSec) return {stdOffset, yearStart, yearStart + startSec};
  if (ysec >= endSec) return {stdOffset, yearStart + endSec, yearStart + yearLength};
  return {dstOffset, yearStart + startSec, yearStart + endSec};
}

// Immutable once built. The constructor checks nothing: types_ must not be empty, times_ must
// strictly increase, and indices_ must hold one valid index into types_ per transition.
class TzifZone final : public TimeZone {
 public:
  TzifZone(std::vector<LocalType> types, std::vector<std::int64_t> times,
           std::vector<std::uint8_t> indices, std::optional<PosixZone> footer)
      : types_(std::move(types)),
        times_(std::move(times)),
        indices_(std::move(indices)),
        footer_(std::move(footer)) {}

  std::int32_t offsetAtUnix(std::int64_t unixSeconds) const override {
    return lookup(unixSeconds).offset;
  }

  std::int64_t unixOfWallClock(std::int64_t wallSeconds) const override {
    // Look the wall clock up as if it were UTC, then correct once with the
    // offset found: for a reading in a gap or an overlap this picks the
    // same instant as Go's time.Date.
    Span span = lookup(wallSeconds);
    if (span.offset == 0) return wallSeconds;
    std::int64_t utc = wallSeconds - span.offset;
    // In New York on 10 March 2024 the clock skips 02:30. The first lookup gives -5h and so 07:30
    // UTC, past the change at 07:00; the second gives -4h, and the result is 06:30 UTC.
    if (utc < span.start || utc >= span.end) {
      span = lookup(utc);
    }
    return wallSeconds - span.offset;
  }

 private:
  // The type in force before the first transition: an unused type when
  // there is one, else the standard type nearest before the first
  // transition's if that is daylight time, else the first type.
  std::int32_t firstOffset() const {
    // Only type 0 is tested for being unused. With no transitions at all it counts as unused too,
    // and readHeader ensures that it exists.
    bool firstUsed = std::find(indices_.begin(), indices_.end(), 0) != indices_.end();
    if (!firstUsed) return types_[0].offset;
    if (!indices_.empty() && types_[indices_[0]].isDst) {
      // The index is signed so that the loop can end below 0.
      for (int i = static_cast<int>(indices_[0]) - 1; i >= 0; --i) {
        if (!types_[static_cast<std::size_t>(i)].isDst) {
          return types_[static_cast<std::size_t>(i)].offset;
        }
      }
    }
    return types_[0].offset;
  }

  Span lookup(std::int64_t unix) const {
    if (times_.empty() || unix < times_.front()) {
      if (times_.empty() && footer_) return posixSpan(*footer_, alpha, unix);
      return {firstOffset(), alpha, times_.empty() ? omega : times_.front()};
    }
    // Finds the first transition after unix, so the one before it is in force; an instant equal to
    // a transition already has the new offset. The test above ensures that i cannot wrap below 0.
    auto it = std::upper_bound(times_.begin(), times_.end(), unix);
    std::size_t i = static_cast<std::size_t>(std::distance(times_.begin(), it)) - 1;
    Span span{types_[indices_[i]].offset, times_[i], i + 1 < times_.size() ? times_[i + 1] : omega};
    // The last transition has no successor, so from there on the footer decides when there is one.
    if (i + 1 == times_.size() && footer_) {
      return posixSpan(*footer_, times_[i], unix);
    }
    return span;
  }

  std::vector<LocalType> types_;
  std::vector<std::int64_t> times_;
  std::vector<std::uint8_t> indices_;
  std::optional<PosixZone> footer_;
};

class FixedZone final : public TimeZone {
 public:
  std::int32_t offsetAtUnix(std::int64_t) const override { return 0; }
  std::int64_t unixOfWallClock(std::int64_t wallSeconds) const override { return wallSeconds; }
};

// A cursor over bytes it does not own. A read that asks for more than is left fails and leaves the
// position unchanged.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  bool skip(std::size_t n) {
    if (data_.size() < n) return false;
    data_.remove_prefix(n);
    return true;
  }
  std::optional<std::string_view> bytes(std::size_t n) {
    if (data_.size() < n) return std::nullopt;
    auto out = data_.substr(0, n);
    data_.remove_prefix(n);
    return out;
  }
  std::optional<std::uint32_t> be32() {
    auto b = bytes(4);
    if (!b) return std::nullopt;
    std::uint32_t v = 0;
    // Big-endian; unsigned char keeps bytes from 0x80 up from being sign-extended into the higher
    // bits.
    for (unsigned char c : *b) v = (v << 8) | c;
    return v;
  }
  std::optional<std::int64_t> be64() {
    auto b = bytes(8);
    if (!b) return std::nullopt;
    std::uint64_t v = 0;
    for (unsigned char c : *b) v = (v << 8) | c;
    return static_cast<std::int64_t>(v);
  }
  std::string_view rest() const { return data_; }

 private:
  std::string_view data_;
};

struct Header {
  char version;
  std::uint32_t isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt;

  // Per transition a time and a one-byte index, per type six bytes, per leap second a time and
  // four bytes. With two transitions, two types and eight name characters, 4-byte times give 8 + 2
  // + 12 + 8 = 30.
  std::size_t bodySize(std::size_t timeSize) const {
    return timecnt * timeSize + timecnt + typecnt * 6 + charcnt + leapcnt * (timeSize + 4) +
           isstdcnt + isutcnt;
  }
};

std::optional<Header> readHeader(Reader& in) {
  auto magic = in.bytes(4);
  if (!magic || *magic != "TZif") return std::nullopt;
  auto version = in.bytes(1);
  if (!version || !in.skip(15)) return std::nullopt;
  Header h{};
  h.version = (*version)[0];
  // The order is that of the counts in the file and must not follow the struct or the alphabet.
  std::uint32_t* fields[] = {&h.isutcnt, &h.isstdcnt, &h.leapcnt,
                             &h.timecnt, &h.typecnt,  &h.charcnt};
  for (auto* field : fields) {
    auto v = in.be32();
    if (!v) return std::nullopt;
    *field = *v;
  }
  // lookup needs at least one type, and a one-byte index cannot reach more than 256.
  if (h.typecnt == 0 || h.typecnt > 256) return std::nullopt;
  return h;
}

Result<std::shared_ptr<const TimeZone>> parseTzif(std::string_view data) {
  Reader in(data);
  auto header = readHeader(in);
  if (!header) return failure(malformed);
  std::size_t timeSize = 4;
  if (header->version >= '2') {
    // Skip the 32-bit body in favour of the 64-bit one that follows it.
    if (!in.skip(header->bodySize(4))) return failure(malformed);
    header = readHeader(in);
    if (!header) return failure(malformed);
    timeSize = 8;
  }

  std::vector<std::int64_t> times;
  times.reserve(header->timecnt);
  for (std::uint32_t i = 0; i < header->timecnt; ++i) {
    if (timeSize == 8) {
      auto t = in.be64();
      if (!t) return failure(malformed);
      times.push_back(*t);
    } else {
      auto t = in.be32();
      if (!t) return failure(malformed);
      // be32 returns an unsigned value; the cast restores the sign of times before 1970.
      times.push_back(static_cast<std::int32_t>(*t));
    }
    // The binary search in lookup needs strictly rising times, so a duplicate is rejected as well.
    if (i > 0 && times[i] <= times[i - 1]) return failure(malformed);
  }
  auto indexBytes = in.bytes(header->timecnt);
  if (!indexBytes) return failure(malformed);
  std::vector<std::uint8_t> indices(indexBytes->begin(), indexBytes->end());
  for (auto index : indices) {
    // This check is what lets lookup and firstOffset use the indices directly.
    if (index >= header->typecnt) return failure(malformed);
  }
  std::vector<LocalType> types;
  types.reserve(header->typecnt);
  for (std::uint32_t i = 0; i < header->typecnt; ++i) {
    auto offset = in.be32();
    auto rest = in.bytes(2);
    if (!offset || !rest) return failure(malformed);
    types.push_back({static_cast<std::int32_t>(*offset), (*rest)[0] != 0});
  }
  // Names, leap seconds and indicators are not used, but must be stepped over to reach the footer;
  // a file cut short here fails.
  if (!in.skip(header->charcnt + header->leapcnt * (timeSize + 4) + header->isstdcnt +
               header->isutcnt)) {
    return failure(malformed);
  }

  std::optional<PosixZone> footer;
  if (timeSize == 8) {
    std::string_view rest = in.rest();
    if (rest.size() >= 2 && rest.front() == '\n') {
      // The footer stands between two newlines. In "\nCST-8\n" the second is at 6, so five
      // characters from index 1 are parsed; with nothing between them there is no rule.
      auto close = rest.find('\n', 1);
      if (close != std::string_view::npos && close > 1) {
        // A footer that does not parse is ignored: the last transition's
        // type then holds for ever, as it does in a v1 file.
        footer = TzParser(rest.substr(1, close - 1)).parse();
      }
    }
  }
  return std::make_shared<const TzifZone>(std::move(types), std::move(times), std::move(indices),
                                          std::move(footer));
}

// The file's bytes, or the errno that stopped reading them.
std::expected<std::string, int> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string data;
  char buffer[4096];
  int err = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved at once, because close() may change errno.
      err = errno;
      break;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (err != 0) return std::unexpected(err);
  return data;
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
  std::string path;
  if (name == "Local") {
    const char* tz = std::getenv("TZ");
    if (tz == nullptr) {
      path = "/etc/localtime";
    } else if (*tz == '\0') {
      return std::make_shared<const FixedZone>();
    } else if (*tz == '/') {
      // An absolute path in TZ is opened as it stands; the ban on a leading slash applies to the
      // name argument.
      path = tz;
    } else {
      // The recursion puts the value from TZ, less an optional leading colon, through the same
      // name checks and the database lookup.
      return loadTimeZone(*tz == ':' ? tz + 1 : tz);
    }
  } else {
    const char* dir = std::getenv("TZDIR");
    path = (dir != nullptr && *dir != '\0') ? dir : "/usr/share/zoneinfo";
    path.append("/").append(name);
  }

  auto data = readWholeFile(path);
  if (!data) {
    // EISDIR belongs here because a directory opens for reading and fails only at read(), as for a
    // bare region such as "America".
    if (data.error() == ENOENT || data.error() == ENOTDIR || data.error() == EISDIR) {
      return failure("unknown time zone " + std::string(name));
    }
    return failure(systemReason(data.error()));
  }
  return parseTzif(*data);
}
