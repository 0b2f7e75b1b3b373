// Times the per-value work of a backup row's date columns: the server's
// DATE / DATETIME text read as Asia/Shanghai wall clock (zone lookups both
// ways) and written as RFC 3339. Also times loading the zone, which a run
// does twice. Prints a checksum so the work cannot be skipped.
//
//   time_value_bench [VALUES]   (default 3000000)

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/time_value.h"
#include "platform/time_zone.h"

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 3'000'000;
  const auto loadStarted = std::chrono::steady_clock::now();
  auto zone = loadTimeZone("Asia/Shanghai");
  const std::chrono::duration<double> loadFirst = std::chrono::steady_clock::now() - loadStarted;
  if (!zone) {
    fmt::print(stderr, "{}\n", zone.error().text);
    return 1;
  }
  const auto againStarted = std::chrono::steady_clock::now();
  auto again = loadTimeZone("Asia/Shanghai");
  const std::chrono::duration<double> loadAgain = std::chrono::steady_clock::now() - againStarted;
  if (!again) return 1;

  // The shapes a backup meets: stat_date (DATE), updated_at (DATETIME) and
  // event times with a fraction, over the reporting period.
  std::vector<std::string> texts;
  for (int day = 0; day < 181; ++day) {
    const CivilDate date = civilFromDays(daysFromCivil(2026, 1, 1) + day);
    texts.push_back(fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day));
    texts.push_back(fmt::format("{:04}-{:02}-{:02} 23:59:59", date.year, date.month, date.day));
    texts.push_back(fmt::format("{:04}-{:02}-{:02} 08:30:00.120", date.year, date.month, date.day));
  }

  std::uint64_t checksum = 0;
  const auto started = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) {
    auto value = parseServerTime(texts[static_cast<std::size_t>(i) % texts.size()], **zone);
    if (!value) {
      fmt::print(stderr, "{}\n", value.error().text);
      return 1;
    }
    checksum += formatRFC3339(*value).size() + static_cast<std::uint64_t>(value->unixSeconds);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  fmt::print("values {} checksum {}\n", count, checksum);
  fmt::print("parse+format {:.1f} ns/value\n", elapsed.count() * 1e9 / static_cast<double>(count));
  fmt::print("load zone: first {:.2f} ms, again {:.3f} ms\n", loadFirst.count() * 1e3,
             loadAgain.count() * 1e3);
  return 0;
}
