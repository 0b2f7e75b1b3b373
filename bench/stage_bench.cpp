// Times the stage load as the importer runs it, with every plate of the
// input mapped to a made-up VIN, so no vehicle tables need filling first.
//
//   stage_bench DSN FILE

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "csv_reader.h"
#include "dsn.h"
#include "input.h"
#include "staging.h"
#include "unicode_text.h"

namespace {

// 64-bit FNV-1a as hex: short, and the same plate always gets the same VIN.
// Lower-case hex keeps VINs apart under a case-blind collation.
std::string madeUpVIN(std::string_view plate) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char byte : plate) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 1099511628211ull;
  }
  return fmt::format("BENCH{:016x}", hash);
}

// Every distinct trimmed plate of the input, each with its made-up VIN.
Result<plateResolution> mapEveryPlate(const std::string& path) {
  auto input = openCSV(path);
  if (!input) return failure(input.error());
  CsvReader reader(**input);
  plateResolution resolution;
  bool header = true;
  for (;;) {
    auto more = reader.next();
    if (!more) return failure(more.error());
    if (!*more) break;
    if (std::exchange(header, false)) continue;
    const std::string_view plate = trimSpace(reader.fields()[0]);
    if (resolution.Mapped.find(plate) == resolution.Mapped.end()) {
      resolution.Mapped.emplace(std::string(plate), madeUpVIN(plate));
    }
  }
  return resolution;
}

int fail(const Error& error) {
  fmt::print(stderr, "{}\n", error.text);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: stage_bench DSN FILE\n", stderr);
    return 2;
  }
  const std::string path = argv[2];
  const Deadline deadline = Deadline::after(std::chrono::hours(1));

  auto dsn = normalizedDSN(argv[1]);
  if (!dsn) return fail(dsn.error());
  auto config = parseDSN(*dsn);
  if (!config) return fail(config.error());
  auto connection = Connection::open(*config, deadline);
  if (!connection) return fail(connection.error());
  auto resolution = mapEveryPlate(path);
  if (!resolution) return fail(resolution.error());

  const auto started = std::chrono::steady_clock::now();
  if (auto created = createStage(deadline, *connection); !created) return fail(created.error());
  auto stats = loadStage(deadline, *connection, path, *resolution);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  if (!stats) return fail(stats.error());

  fmt::print("rows {} vehicles {} dates {} total_km {}\n", stats->Rows, stats->Vehicles,
             stats->Dates, stats->TotalKM);
  fmt::print("stage {:.3f} s  {:.0f} rows/s\n", elapsed.count(),
             static_cast<double>(stats->Rows) / elapsed.count());
  return 0;
}
