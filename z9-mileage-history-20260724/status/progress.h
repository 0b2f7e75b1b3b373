#pragma once
// The status line of a run. On a terminal the operator sees which step the
// run is in, rows done of rows known, the time spent in the step, the rate
// and, where the total is known, the time left, redrawn at most ten times a
// second on standard error and erased before the report or the error line.
//
// The line is on only inside a ProgressScope whose standard error is a
// terminal, with Z9_PROGRESS not "0" and TERM not "dumb". Otherwise every
// hook here is one predictable branch: no byte is written, no clock read and
// no system call made.
//
// Single-threaded, like the run.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The steps of a run, in their order.
enum class ProgressStep {
  connecting,
  input,         // the first pass over the input; counts rows
  mappings,
  staging,       // the second pass and the inserts; counts rows
  stageTotals,   // the statistics of the stage table
  inspection,
  backups,       // counts rows written
  apply,
  verification,
  preview,       // the preview's query, until its first output
  // The restore's own.
  setCheck,      // the set's files against its manifest
  setLoad,       // the files into temporary tables; counts rows
  pairChecks,    // the apply's pairs against what it wrote
  restore,       // the writes back
};

// What the inline hooks touch on every row.
struct ProgressCounters {
  bool on = false;
  std::int32_t untilClock = 0;  // rows left before the next look at the clock
  std::int64_t rows = 0;        // rows of the current step
  std::int64_t bytes = 0;       // bytes read from input files during the step
};
inline constinit ProgressCounters progressCounters{};

// Looks at the clock and redraws when a redraw is due.
void progressCheckClock();
// progressPollTimeout's work when the line is on.
[[nodiscard]] int progressWaitBound(int timeoutMs);

// One more row of the current step.
inline void progressRow() {
  ProgressCounters& counters = progressCounters;
  if (counters.on) [[unlikely]] {
    ++counters.rows;
    if (--counters.untilClock <= 0) progressCheckClock();
  }
}

// `count` more bytes read from a file.
inline void progressBytes(std::size_t count) {
  if (progressCounters.on) [[unlikely]] progressCounters.bytes += static_cast<std::int64_t>(count);
}

// The longest a wait for the server may block: `timeoutMs`, or less when a
// redraw falls due first; a redraw that is due happens here. A wait that
// returns early for it must simply wait again.
[[nodiscard]] inline int progressPollTimeout(int timeoutMs) {
  return progressCounters.on ? progressWaitBound(timeoutMs) : timeoutMs;
}

// Begins `step`; its time and rows count from here. `totalRows` is the
// number of rows the step will count, -1 when not known. Beginning the step
// already in progress keeps its time and rows.
void progressStep(ProgressStep step, std::int64_t totalRows = -1);

// Begins `step` as progressStep does, the line naming the part of it in
// progress: "backups: final rows". Each part counts its own rows and time.
void progressStepPart(ProgressStep step, std::string_view part, std::int64_t totalRows = -1);

// Begins the connecting step, naming where the run connects to: `target`
// as an operator would recognise it, never holding the password. Bytes that
// a terminal line cannot show appear as "?".
void progressConnectingStep(std::string_view target);

// The step begun last, as the line names it without its details
// ("loading the set"), whether or not the line is on: for a program whose
// errors name their step. Empty before the first step.
[[nodiscard]] std::string_view progressStepName();

// Whether the line is on: for a caller whose notice costs work to prepare.
[[nodiscard]] inline bool progressShown() { return progressCounters.on; }

// Writes `text` as a line of its own above the status line, which is then
// drawn again; for a warning the operator must see while the run goes on.
void progressNotice(std::string_view text);

// Begins the first pass over the input at `path`; the share of the file read
// so far shows when it is a regular file.
void progressInputStep(const std::string& path);

// Erases the line for good: nothing is drawn after this. Call before writing
// anything else to the terminal.
void endProgress();

// Ends the line for good as endProgress does, but leaves the step in
// progress on the terminal as "STEP failed" with what it had done: the
// error line that follows does not always name its step.
void endProgressFailed();

// Turns the line on for its lifetime when standard error is a terminal and
// the environment allows, and ends it on the way out. While it is on, a
// signal that ends the process (see interrupt.h) first erases the line, and
// an interrupted run's wait for the server says so on it.
class ProgressScope {
 public:
  ProgressScope();
  ~ProgressScope();
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  bool owns_ = false;
};
