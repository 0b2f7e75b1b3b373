#pragma once
// The text of the status line a run keeps on a terminal: the step, rows done
// of rows known, the share of the input read, the rate, the time spent in the
// step and, where the total is known, an estimate of the time left.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What the line shows of the step in progress.
struct ProgressView {
  std::string_view step;
  bool countsRows = false;      // whether the step counts rows at all
  std::int64_t rows = 0;        // rows done in the step
  std::int64_t totalRows = -1;  // rows the step will do; -1 when not known
  std::int64_t bytes = 0;       // bytes of the input read, for a step that reads it
  std::int64_t totalBytes = 0;  // size of that input; 0 when not known
  std::chrono::nanoseconds elapsed{0};  // since the step began
  bool failed = false;          // the run failed in this step: said, and no rate or estimate
};

// The line, at most width - 1 characters (the last column is left free so
// that the terminal never wraps it), all ASCII. The rate and the estimate
// appear only once the step has run for a second, the estimate only when a
// total is known and the step is not yet done. A failed step reads
// "STEP failed", with what it had done and its time.
[[nodiscard]] std::string formatProgressLine(const ProgressView& view, std::size_t width);

// "m:ss", or "h:mm:ss" from an hour on; whole seconds, rounded down.
[[nodiscard]] std::string formatElapsed(std::chrono::nanoseconds elapsed);

// "950", "8.12k", "81.2k", "812k", "4.10M": three significant figures.
[[nodiscard]] std::string formatRate(double perSecond);

// 1234567 as "1,234,567".
[[nodiscard]] std::string formatCount(std::int64_t count);
