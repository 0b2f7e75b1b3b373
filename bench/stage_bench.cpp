// Times the stage load as the importer runs it. Every plate of the input is
// mapped: to its VIN in MAPPING (vin,plate lines after a header, as
// gen_fleet --mapping-csv writes them) when given, else to a made-up VIN, so
// no vehicle tables need filling first. On a terminal it keeps the
// importer's status line, so that its cost shows.
//
//   stage_bench DSN FILE [MAPPING]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "db/dsn.h"
#include "input/input.h"
#include "platform/csv_reader.h"
#include "platform/text_hash.h"
#include "platform/unicode_text.h"
#include "staging/staging.h"
#include "status/progress.h"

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

// vin,plate pairs of a mapping file, by plate.
Result<TextMap<std::string>> readMapping(const std::string& path) {
  auto input = openCSV(path);
  if (!input) return failure(input.error());
  CsvReader reader(**input);
  TextMap<std::string> vins;
  bool header = true;
  for (;;) {
    auto more = reader.next();
    if (!more) return failure(more.error());
    if (!*more) break;
    if (std::exchange(header, false)) continue;
    const auto fields = reader.fields();
    if (fields.size() < 2) return failure("mapping needs vin,plate");
    vins.insert_or_assign(std::string(trimSpace(fields[1])), std::string(trimSpace(fields[0])));
  }
  return vins;
}

// Every distinct trimmed plate of the input, each with its VIN from `vins`
// or else a made-up one; `records` receives the number of data records.
Result<plateResolution> mapEveryPlate(const std::string& path, const TextMap<std::string>& vins,
                                      std::int64_t& records) {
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
    ++records;
    const std::string_view plate = trimSpace(reader.fields()[0]);
    if (resolution.Mapped.find(plate) == resolution.Mapped.end()) {
      const auto known = vins.find(plate);
      resolution.Mapped.emplace(std::string(plate),
                                known != vins.end() ? known->second : madeUpVIN(plate));
    }
  }
  return resolution;
}

int fail(const Error& error) {
  endProgress();
  fmt::print(stderr, "{}\n", error.text);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs("usage: stage_bench DSN FILE [MAPPING]\n", stderr);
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
  TextMap<std::string> vins;
  if (argc == 4) {
    auto read = readMapping(argv[3]);
    if (!read) return fail(read.error());
    vins = std::move(*read);
  }
  std::int64_t records = 0;
  auto resolution = mapEveryPlate(path, vins, records);
  if (!resolution) return fail(resolution.error());

  const ProgressScope progress;
  const auto started = std::chrono::steady_clock::now();
  progressStep(ProgressStep::staging, records);
  if (auto created = createStage(deadline, *connection); !created) return fail(created.error());
  auto stats = loadStage(deadline, *connection, path, *resolution);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  endProgress();
  if (!stats) return fail(stats.error());

  fmt::print("rows {} vehicles {} dates {} total_km {}\n", stats->Rows, stats->Vehicles,
             stats->Dates, stats->TotalKM);
  fmt::print("stage {:.3f} s  {:.0f} rows/s\n", elapsed.count(),
             static_cast<double>(stats->Rows) / elapsed.count());
  return 0;
}
