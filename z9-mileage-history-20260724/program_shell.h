#pragma once
// What every program of the tool shares around its own options and run: the
// command line and MYSQL_DSN, and the exit status with its error line on
// standard error. Its report's clock and its write to standard output are
// the platform's (localTimestampNow, writeStdout).

#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/flag_parser.h"

// Runs a program on the process's arguments and standard streams; returns
// the exit status. In this order:
//  - ignores SIGPIPE, so that a closed standard output ends the run with an
//    error line, not a signal;
//  - calls `defineOptions`, which binds the program's options to the flags
//    and then sets any the environment gives, so that the command line,
//    parsed next, overrides them;
//  - parses the arguments after argv[0]: help requested writes the help
//    text to standard error and returns 0; an invalid command line writes
//    its message, a line feed and the help text there and returns 2; so does
//    an argument left after the options (a lone "--" at the end excepted),
//    with a line naming it;
//  - blanks the password of every -mysql-dsn in the arguments, and holds
//    SIGINT and SIGTERM back during database calls (platform/interrupt.h);
//  - calls `run` inside a ProgressScope, so that a terminal shows the status
//    line the run's steps draw: returns 0 when it succeeds, else, with the
//    line erased (or, unless a signal stopped the run, left as "STEP
//    failed"), writes its error text and a line feed to standard error and
//    returns 1, or ends by the signal that stopped the run. On a terminal,
//    control characters and invalid UTF-8 in a message line are escaped,
//    and a run stopped by a signal or a lost connection adds a last line
//    saying whether anything was committed (db/run_outcome.h).
[[nodiscard]] int runProgram(int argc, char** argv, const std::function<void(FlagSet&)>& defineOptions,
                             const std::function<Status()>& run);

// A server's refusal ("Error 1044 ... to database 'fleet'") does not say
// what the program was doing; the status line's step does, so the restore
// and the preview put it in front ("restoring: Error 1142 ..."). The
// importer's error texts stand as they are.
[[nodiscard]] Status namingTheStep(Status outcome);

// MYSQL_DSN without surrounding white space; empty when it is not set.
[[nodiscard]] std::string environmentDsn();
