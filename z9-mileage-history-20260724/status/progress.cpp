/*
 * Keeps one status line on standard error up to date while the run works. The begin functions
 * record the step in lastStep even when the line is off, so progressStepName works without a
 * terminal; the rest of their work needs progressCounters.on. Redraws are driven from two sides,
 * rows through progressCheckClock and server waits through progressWaitBound, and both go through
 * drawIfDue, which holds the rate down. ProgressScope creates the line and installs the signal and
 * interrupt hooks; endProgress or endProgressFailed switches the line off, after which the other
 * hooks return early.
 */
#include "status/progress.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/interrupt.h"
#include "platform/write_all.h"
#include "status/progress_line.h"
#include "status/terminal_line.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto redrawEvery = 100ms;
// A clock read costs tens of nanoseconds; rows come by the million.
constexpr std::int32_t rowsPerClockRead = 1024;

struct StepInfo {
  std::string_view label;
  bool countsRows;
};

// There is no default case, so a compiler can warn when a new step lacks its entry; the return
// after the switch serves only values outside the enumeration.
constexpr StepInfo stepInfo(ProgressStep step) {
  switch (step) {
    case ProgressStep::connecting: return {"connecting", false};
    case ProgressStep::input: return {"reading input", true};
    case ProgressStep::mappings: return {"mappings", false};
    case ProgressStep::staging: return {"staging", true};
    case ProgressStep::stageTotals: return {"stage totals", false};
    case ProgressStep::inspection: return {"inspection", false};
    case ProgressStep::backups: return {"backups", true};
    case ProgressStep::apply: return {"apply", false};
    case ProgressStep::verification: return {"verification", false};
    case ProgressStep::setCheck: return {"checking the set", false};
    case ProgressStep::setLoad: return {"loading the set", true};
    case ProgressStep::pairChecks: return {"checking the pairs", false};
    case ProgressStep::restore: return {"restoring", false};
    case ProgressStep::preview: return {"preview", false};
  }
  return {"", false};
}

struct RunLine {
  // Filled by the owning ProgressScope before progressCounters.on is set and emptied only after it
  // is cleared, so code behind that check may dereference it.
  std::optional<TerminalLine> line;
  bool inStep = false;
  ProgressStep step = ProgressStep::connecting;
  std::string label;  // the step's, with what it names
  Clock::time_point stepStart;
  Clock::time_point nextDraw;
  std::int64_t totalRows = -1;
  std::int64_t totalBytes = 0;
};

RunLine state;

// The step begun last; kept whether or not the line is on.
std::optional<ProgressStep> lastStep;

// What a signal handler erases; set only while the line is on.
const TerminalLine* volatile signalLine = nullptr;

void eraseFromSignal() {
  // The pointer is read once into a local, so the null test and the call see the same value.
  if (const TerminalLine* line = signalLine) line->eraseFromSignal();
}

// Declared ahead because showInterruptWait calls it before its definition; the default for the
// label can stand only here.
void beginStep(ProgressStep step, std::int64_t totalRows, std::int64_t totalBytes, std::string label = {});

// While an interrupted run waits for the server to stop and roll back.
void showInterruptWait(bool waiting) {
  if (!progressCounters.on || !waiting) return;
  // Reuses the current step with a new label and an unknown total, and leaves lastStep alone, so
  // an error still names the step that was interrupted. The label stays until another step begins.
  beginStep(state.step, -1, 0, "interrupted: the server is rolling back");
}

// The environment first: switched off, the run makes not even the one
// system call that asks whether standard error is a terminal.
bool wanted() {
  // Only the exact text "0" switches the line off; an empty value or "no" does not.
  const char* setting = std::getenv("Z9_PROGRESS");
  if (setting != nullptr && std::string_view(setting) == "0") return false;
  // A dumb terminal cannot erase a line.
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view(term) == "dumb") return false;
  return ::isatty(STDERR_FILENO) == 1;
}

ProgressView currentView(Clock::time_point now) {
  const StepInfo info = stepInfo(state.step);
  return ProgressView{
      .step = state.label,
      .countsRows = info.countsRows,
      .rows = progressCounters.rows,
      .totalRows = state.totalRows,
      .bytes = progressCounters.bytes,
      .totalBytes = state.totalBytes,
      .elapsed = now - state.stepStart,
  };
}

void drawIfDue(Clock::time_point now) {
  // A step that begins 40 ms after the last draw is first shown about 60 ms later, so a run of
  // very short steps does not flicker.
  if (!state.inStep || now < state.nextDraw) return;
  state.nextDraw = now + redrawEvery;
  state.line->show(formatProgressLine(currentView(now), state.line->width()));
}

void beginStep(ProgressStep step, std::int64_t totalRows, std::int64_t totalBytes, std::string label) {
  const auto now = Clock::now();
  state.inStep = true;
  state.step = step;
  state.label = label.empty() ? std::string(stepInfo(step).label) : std::move(label);
  state.stepStart = now;
  state.totalRows = totalRows;
  state.totalBytes = totalBytes;
  progressCounters.rows = 0;
  progressCounters.bytes = 0;
  progressCounters.untilClock = rowsPerClockRead;
  drawIfDue(now);
}

}  // namespace

void progressCheckClock() {
  // Refilled before drawing, so the next look comes 1024 rows later whether or not a redraw was
  // due. A million rows cost 976 clock reads.
  progressCounters.untilClock = rowsPerClockRead;
  drawIfDue(Clock::now());
}

int progressWaitBound(int timeoutMs) {
  const auto now = Clock::now();
  drawIfDue(now);
  if (!state.inStep) return timeoutMs;
  // Rounded up, so the wait does not end just before the redraw is due and spin. With 30.2 ms left
  // the bound is 31: a timeout of 200 becomes 31, one of 20 stays 20, and a negative one, meaning
  // no limit, becomes 31.
  const auto untilDraw = std::chrono::ceil<std::chrono::milliseconds>(state.nextDraw - now).count();
  const int bound = static_cast<int>(std::clamp<std::int64_t>(untilDraw, 1, redrawEvery.count()));
  return timeoutMs < 0 || bound < timeoutMs ? bound : timeoutMs;
}

void progressStep(ProgressStep step, std::int64_t totalRows) {
  lastStep = step;
  if (!progressCounters.on) return;
  beginStep(step, totalRows, 0);
}

void progressStepPart(ProgressStep step, std::string_view part, std::int64_t totalRows) {
  lastStep = step;
  if (!progressCounters.on) return;
  std::string label(stepInfo(step).label);
  label.append(": ").append(part);
  beginStep(step, totalRows, 0, std::move(label));
}

void progressConnectingStep(std::string_view target) {
  lastStep = ProgressStep::connecting;
  if (!progressCounters.on) return;
  std::string label = "connecting to ";
  for (const char byte : target) {
    const auto code = static_cast<unsigned char>(byte);
    label += code < 0x20 || code >= 0x7f ? '?' : byte;
  }
  beginStep(ProgressStep::connecting, -1, 0, std::move(label));
}

std::string_view progressStepName() { return lastStep ? stepInfo(*lastStep).label : std::string_view(); }

void progressNotice(std::string_view text) {
  if (!progressCounters.on) return;
  // The status line has to go first, or the notice would be written onto its remains.
  state.line->erase();
  std::string line(text);
  line += '\n';
  (void)writeAll(STDERR_FILENO, line);
  // Makes a redraw due at once, so the line returns right below the notice without waiting out the
  // interval. Between steps nothing is drawn.
  state.nextDraw = Clock::now();
  drawIfDue(state.nextDraw);
}

void progressInputStep(const std::string& path) {
  lastStep = ProgressStep::input;
  if (!progressCounters.on) return;
  struct stat file {};
  // A pipe, a device or a failed stat gives a total of 0, meaning unknown. The failure is not
  // reported here; opening the input is a separate step with its own error.
  const bool sized = ::stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode);
  beginStep(ProgressStep::input, -1, sized ? static_cast<std::int64_t>(file.st_size) : 0);
}

void endProgress() {
  if (!progressCounters.on) return;
  // Clearing this first makes a second call a no-op, which the scope's destructor relies on when
  // the run has already ended the line.
  progressCounters.on = false;
  state.inStep = false;
  state.line->erase();
}

void endProgressFailed() {
  if (!progressCounters.on) return;
  if (state.inStep) {
    ProgressView view = currentView(Clock::now());
    view.failed = true;
    // Drawn directly, past the redraw limit, so the final counts show. keep must come before
    // endProgress, whose erase would otherwise remove the line.
    state.line->show(formatProgressLine(view, state.line->width()));
    state.line->keep();
  }
  endProgress();
}

ProgressScope::ProgressScope() {
  // A scope opened while the line is already on owns nothing, and its destructor then leaves the
  // outer scope's line and hooks alone.
  if (progressCounters.on || !wanted()) return;
  owns_ = true;
  state.inStep = false;
  state.line.emplace(STDERR_FILENO);
  progressCounters = ProgressCounters{.on = true};
  // Set before the hook is installed, so a signal arriving in between finds the line ready.
  signalLine = &*state.line;
  setFatalSignalHook(eraseFromSignal);
  setInterruptWaitHook(showInterruptWait);
}

ProgressScope::~ProgressScope() {
  if (!owns_) return;
  endProgress();
  // The hooks and the pointer are cleared before the line is destroyed, so a late signal cannot
  // reach a dead object. This happens even if endProgress had already run.
  setFatalSignalHook(nullptr);
  setInterruptWaitHook(nullptr);
  signalLine = nullptr;
  state.line.reset();
}
