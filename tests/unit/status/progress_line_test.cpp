#include "status/progress_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(ProgressLine, Lines) {
  struct Case {
    ProgressView view;
    std::size_t width;
    std::string line;
  };
  const std::vector<Case> cases = {
      // A server statement: its step and time alone.
      {{.step = "inspection", .elapsed = 65s}, 80, "inspection  1:05"},
      {{.step = "apply", .elapsed = 3h + 2min + 5s + 999ms}, 80, "apply  3:02:05"},
      // Rows with no total: a rate once a second has passed, never an estimate.
      {{.step = "backups", .countsRows = true, .rows = 500, .elapsed = 500ms}, 80, "backups  500 rows  0:00"},
      {{.step = "backups", .countsRows = true, .rows = 120000, .elapsed = 3s}, 80,
       "backups  120,000 rows  40.0k rows/s  0:03"},
      // Rows of a known total: share, rate and time left.
      {{.step = "staging", .countsRows = true, .rows = 812000, .totalRows = 1810000, .elapsed = 10s}, 80,
       "staging  812,000/1,810,000 rows  44%  81.2k rows/s  0:10  ETA 0:12"},
      // No estimate before a second, nor from nothing done, nor once done.
      {{.step = "staging", .countsRows = true, .rows = 1000, .totalRows = 1810000, .elapsed = 900ms}, 80,
       "staging  1,000/1,810,000 rows  0%  0:00"},
      {{.step = "staging", .countsRows = true, .rows = 0, .totalRows = 1810000, .elapsed = 4s}, 80,
       "staging  0/1,810,000 rows  0%  0 rows/s  0:04"},
      {{.step = "staging", .countsRows = true, .rows = 1810000, .totalRows = 1810000, .elapsed = 20s}, 80,
       "staging  1,810,000/1,810,000 rows  100%  90.5k rows/s  0:20"},
      // More rows than the total (a file that grew) stays at 100%.
      {{.step = "staging", .countsRows = true, .rows = 12, .totalRows = 10, .elapsed = 2s}, 80,
       "staging  12/10 rows  100%  6 rows/s  0:02"},
      // An empty total: no share.
      {{.step = "staging", .countsRows = true, .rows = 0, .totalRows = 0, .elapsed = 2s}, 80,
       "staging  0/0 rows  0 rows/s  0:02"},
      // The first pass: share and estimate from the bytes of the file.
      {{.step = "reading input", .countsRows = true, .rows = 4500000, .bytes = 123 << 20,
        .totalBytes = 492 << 20, .elapsed = 1500ms},
       80, "reading input  4,500,000 rows  25% of 492.0 MiB  3.00M rows/s  0:01  ETA 0:04"},
      {{.step = "reading input", .countsRows = true, .rows = 10, .bytes = 300, .totalBytes = 3000,
        .elapsed = 0s},
       80, "reading input  10 rows  10% of 3 KiB  0:00"},
      {{.step = "reading input", .countsRows = true, .rows = 18100000, .bytes = 5LL << 30,
        .totalBytes = 10LL << 30, .elapsed = 3600s},
       100, "reading input  18,100,000 rows  50% of 10.0 GiB  5.03k rows/s  1:00:00  ETA 1:00:00"},
      // A tiny share cannot overflow the estimate.
      {{.step = "reading input", .countsRows = true, .rows = 1, .bytes = 1, .totalBytes = 1LL << 50,
        .elapsed = 1s},
       200, "reading input  1 rows  0% of 1048576.0 GiB  1 rows/s  0:01  ETA 2777:46:40"},
      // A failed step says so, with what it had done and its time; no rate
      // or estimate for a step that will not go on.
      {{.step = "staging", .countsRows = true, .rows = 812000, .totalRows = 1810000, .elapsed = 10s,
        .failed = true},
       80, "staging failed  812,000/1,810,000 rows  44%  0:10"},
      {{.step = "inspection", .elapsed = 65s, .failed = true}, 80, "inspection failed  1:05"},
      {{.step = "backups: candidate rows", .countsRows = true, .rows = 0, .elapsed = 22s}, 80,
       "backups: candidate rows  0 rows  0 rows/s  0:22"},
      // The last column stays free; a terminal too narrow gets nothing.
      {{.step = "staging", .countsRows = true, .rows = 812000, .totalRows = 1810000, .elapsed = 10s}, 20,
       "staging  812,000/1,"},
      {{.step = "inspection", .elapsed = 1s}, 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatProgressLine(c.view, c.width), c.line) << c.line;
  }
}

TEST(ProgressLine, Rates) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0"},           {0.4, "0"},         {950, "950"},       {999.4, "999"},
      {999.6, "1.00k"},   {8123, "8.12k"},    {9999.6, "10.0k"},  {81234, "81.2k"},
      {99996, "100k"},    {812345, "812k"},   {999600, "1.00M"},  {4100000, "4.10M"},
      {12345678, "12.3M"}, {123456789, "123M"},
  };
  for (const auto& [rate, text] : cases) EXPECT_EQ(formatRate(rate), text) << rate;
}

TEST(ProgressLine, ElapsedAndCounts) {
  EXPECT_EQ(formatElapsed(0s), "0:00");
  EXPECT_EQ(formatElapsed(59s + 999ms), "0:59");
  EXPECT_EQ(formatElapsed(3599s), "59:59");
  EXPECT_EQ(formatElapsed(3600s), "1:00:00");
  EXPECT_EQ(formatElapsed(-5s), "0:00");
  EXPECT_EQ(formatCount(0), "0");
  EXPECT_EQ(formatCount(999), "999");
  EXPECT_EQ(formatCount(1000), "1,000");
  EXPECT_EQ(formatCount(18100000), "18,100,000");
  EXPECT_EQ(formatCount(-1234), "-1,234");
}

}  // namespace
