#include "program_shell.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "db/connection_flags.h"
#include "db/dsn.h"
#include "db/run_outcome.h"
#include "platform/duration.h"
#include "platform/interrupt.h"
#include "platform/text_quote.h"
#include "platform/unicode_text.h"
#include "platform/write_all.h"
#include "status/progress.h"

namespace {

// A failure here has nowhere left to be reported.
void writeStderr(std::string_view text) { (void)writeAll(STDERR_FILENO, text); }

// A message line may repeat input bytes (a CSV header read from a gzip file,
// a path, an argument): on a terminal they must not act as control
// sequences; piped, the line stays byte for byte.
std::string shownLine(std::string_view text) {
  return ::isatty(STDERR_FILENO) == 1 ? terminalSafeText(text) : std::string(text);
}

// Any local user reads a process's arguments (ps, /proc/PID/cmdline) for
// as long as it runs, so the password of every -mysql-dsn given is
// overwritten where it stands, as the mysql client does. The parsed copy
// keeps it.
void blankDsnPasswords(char** argv, const std::vector<FlagSet::ValuePlace>& values) {
  for (const FlagSet::ValuePlace& place : values) {
    if (place.name != mysqlDsnFlag) continue;
    char* value = argv[1 + place.argument] + place.offset;
    const std::optional<TextSpan> password = dsnPasswordSpan(value);
    if (password) std::fill_n(value + password->offset, password->size, 'x');
  }
}

// No program takes a positional argument, so a word the parser left unread
// was meant as something else: "-apply false" run as an apply, or options
// after a file name silently dropped, would do what was not asked. Empty
// when nothing is left but a final "--".
std::string strayArgument(const std::vector<std::string>& arguments, const FlagSet::ParseResult& parsed) {
  if (parsed.firstUnread >= arguments.size()) return {};
  const std::string& word = arguments[parsed.firstUnread];
  std::string message = fmt::format("unexpected argument {}", quoteText(word));
  if (!parsed.booleanBeforeUnread.empty() && parseBool(word)) {
    message += fmt::format(": a boolean option is written -{0} or -{0}={1}", parsed.booleanBeforeUnread, word);
  }
  return message;
}

}  // namespace

int runProgram(int argc, char** argv, const std::function<void(FlagSet&)>& defineOptions,
               const std::function<Status()>& run) {
  // A closed standard output must end the run with an error line, not a signal.
  std::signal(SIGPIPE, SIG_IGN);

  const std::string program = argc > 0 ? argv[0] : "";
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);

  FlagSet flags;
  defineOptions(flags);

  const FlagSet::ParseResult parsed = flags.parse(arguments);
  if (parsed.outcome == FlagSet::Outcome::helpRequested) {
    writeStderr(flags.helpText(program));
    return 0;
  }
  if (parsed.outcome == FlagSet::Outcome::invalid) {
    writeStderr(shownLine(parsed.message) + "\n" + flags.helpText(program));
    return 2;
  }
  if (const std::string stray = strayArgument(arguments, parsed); !stray.empty()) {
    writeStderr(shownLine(stray) + "\n" + flags.helpText(program));
    return 2;
  }
  blankDsnPasswords(argv, parsed.values);

  installInterruptHandlers();
  Status outcome;
  {
    // Leaving the scope erases the status line, before the error line. A
    // failure leaves its step on the line instead, since many error texts
    // do not name it; an interrupted run's error line says what stopped it.
    const ProgressScope progress;
    outcome = run();
    if (!outcome && pendingInterrupt() == 0) endProgressFailed();
  }
  if (!outcome) {
    writeStderr(shownLine(outcome.error().text) + "\n");
    const int signal = pendingInterrupt();
    // Cut short by a signal or a lost connection, a run's error line does
    // not tell whether anything was committed; on a terminal the last line
    // does. Piped output stays the error line alone.
    if ((signal != 0 || connectionWasLost()) && ::isatty(STDERR_FILENO) == 1) {
      writeStderr(std::string(commitOutcomeLine(commitOutcome())) + "\n");
    }
    // A run the operator stopped ends by the signal they sent, for the
    // shell to see; a run that finished anyway reports what it did.
    if (signal != 0) endBySignal(signal);
    return 1;
  }
  return 0;
}

std::string environmentDsn() {
  const char* value = std::getenv("MYSQL_DSN");
  return value == nullptr ? std::string() : std::string(trimSpace(value));
}

Status namingTheStep(Status outcome) {
  if (outcome || outcome.error().kind != ErrorKind::server || progressStepName().empty()) return outcome;
  return failure(wrapError(progressStepName(), outcome.error()));
}
