/*
 * Handles SIGINT and SIGTERM through a few flags shared between the handler and the run. The guard
 * classes raise and lower depth counters; the handler reads one of them to choose between
 * recording the signal and ending the process. A recorded signal also writes to a pipe, so a wait
 * on its read end wakes up.
 */
#include "platform/interrupt.h"

#include <array>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 2> interruptSignals = {SIGINT, SIGTERM};

volatile std::sig_atomic_t deferDepth = 0;
volatile std::sig_atomic_t holdDepth = 0;
volatile std::sig_atomic_t pending = 0;
int wakePipe[2] = {-1, -1};
void (*volatile fatalHook)() = nullptr;
void (*waitHook)(bool) = nullptr;

void restoreDefault(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  (void)::sigaction(signal, &action, nullptr);
}

void onInterrupt(int signal) {
  // pending is never cleared, so only one signal is ever held back; the next takes the fatal path
  // even inside a DeferInterrupts.
  if (deferDepth > 0 && pending == 0) {
    pending = signal;
    const char byte = 1;
    (void)!::write(wakePipe[1], &byte, 1);
    return;
  }
  if (void (*hook)() = fatalHook) hook();
  restoreDefault(signal);
  // SA_NODEFER: the signal is not blocked here, so this ends the process.
  ::raise(signal);
}

}  // namespace

void installInterruptHandlers() {
  // Non-blocking, so the handler's write cannot hang; close-on-exec keeps the pipe out of programs
  // the process executes.
  if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
  for (const int signal : interruptSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NODEFER;
    (void)::sigaction(signal, &action, nullptr);
  }
}

DeferInterrupts::DeferInterrupts() { deferDepth = deferDepth + 1; }
DeferInterrupts::~DeferInterrupts() { deferDepth = deferDepth - 1; }

HoldInterrupts::HoldInterrupts() { holdDepth = holdDepth + 1; }
HoldInterrupts::~HoldInterrupts() { holdDepth = holdDepth - 1; }

int pendingInterrupt() { return pending; }

// A hold only masks the request: once the last HoldInterrupts is gone, the recorded signal counts
// again.
bool interruptRequested() { return pending != 0 && holdDepth == 0; }

int interruptWakeFd() { return wakePipe[0]; }

void setFatalSignalHook(void (*hook)()) { fatalHook = hook; }

void setInterruptWaitHook(void (*hook)(bool waiting)) { waitHook = hook; }

void noticeInterruptWait(bool waiting) {
  if (waitHook != nullptr) waitHook(waiting);
}

void endBySignal(int signal) {
  // The default action must be back before the signal is unblocked, or one already waiting would
  // run the handler instead.
  restoreDefault(signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  (void)::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  // Only if the signal was ignored after all.
  std::_Exit(128 + signal);
}
