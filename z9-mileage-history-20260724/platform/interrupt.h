#pragma once
// Ctrl-C and termination while the server works for the run. Outside a
// database wait, SIGINT and SIGTERM end the process at once, as they would
// by default. Inside one, the first is held back so that the database layer
// can stop the server's statement and wait for it to let go before the run
// ends; a second ends the process at once. A signal the parent set to be
// ignored (nohup, background jobs) stays ignored.
//
// Single-threaded, like the run; the handlers touch only what a signal
// handler may.

#include <string_view>

inline constexpr std::string_view interruptedText = "interrupted";

// Installs the handlers; the program shell calls it once, before the run.
void installInterruptHandlers();

// While one lives, the first SIGINT or SIGTERM is held back: a database
// call in progress.
class DeferInterrupts {
 public:
  DeferInterrupts();
  ~DeferInterrupts();
  DeferInterrupts(const DeferInterrupts&) = delete;
  DeferInterrupts& operator=(const DeferInterrupts&) = delete;
};

// While one lives, a held-back signal does not stop the call in progress
// either: a COMMIT already sent is waited for, whatever the operator does.
class HoldInterrupts {
 public:
  HoldInterrupts();
  ~HoldInterrupts();
  HoldInterrupts(const HoldInterrupts&) = delete;
  HoldInterrupts& operator=(const HoldInterrupts&) = delete;

 private:
  DeferInterrupts defer_;
};

// The signal held back, 0 when none was.
[[nodiscard]] int pendingInterrupt();

// Whether the call in progress should stop: a signal was held back and no
// HoldInterrupts lives.
[[nodiscard]] bool interruptRequested();

// A descriptor that turns readable once a signal is held back, for a wait
// that must wake up for it; -1 before the handlers are installed.
[[nodiscard]] int interruptWakeFd();

// Runs, from the handler, before a signal ends the process: only what a
// signal handler may do, such as erasing the status line. Null for none.
void setFatalSignalHook(void (*hook)());

// Told when the run starts and stops waiting for the server to let go after
// an interrupt, so that a terminal can say so. Null for none.
void setInterruptWaitHook(void (*hook)(bool waiting));
void noticeInterruptWait(bool waiting);

// Ends the process by `signal`, as if it had never been caught, so that the
// shell sees which one ended it.
[[noreturn]] void endBySignal(int signal);
