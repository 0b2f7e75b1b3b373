// Times the first pass over an input file as the importer makes it, and
// prints the statistics so a run can be checked as well as timed. On a
// terminal it keeps the importer's status line, so that its cost shows.
//
//   scan_bench FILE

#include <chrono>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "input/input.h"
#include "status/progress.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: scan_bench FILE\n", stderr);
    return 2;
  }
  const std::string path = argv[1];
  const ProgressScope progress;
  const auto started = std::chrono::steady_clock::now();
  progressInputStep(path);
  auto scan = scanInput(path);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  endProgress();
  if (!scan) {
    fmt::print(stderr, "{}\n", scan.error().text);
    return 1;
  }
  const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  fmt::print("rows {} plates {} dates {} total_km {}\n", scan->Stats.Rows, scan->Stats.Vehicles,
             scan->Stats.Dates, scan->Stats.TotalKM);
  fmt::print("scan {:.3f} s  {:.1f} MB/s of file\n", elapsed.count(), megabytes / elapsed.count());
  return 0;
}
