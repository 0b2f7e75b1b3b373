// The command line as operators meet it: help, option errors, required
// settings and exit statuses, through the built executable.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "run_process.h"
#include "temp_dir.h"

namespace {

// Runs the built programs as child processes and compares their exit status, standard output and
// standard error with expected text. Most tests loop over a table of cases and go through runTool,
// which sets MYSQL_DSN for the child; those that need a mount namespace or a look at the live
// process call runProcess themselves. Help ends with status 0, a missing setting or time zone with
// 1, and an option error or stray argument with 2. No database is needed: a run ends before it
// connects, or it meets the SilentServer.
const std::string program = Z9_EXECUTABLE;

// The whole help is compared byte for byte, so a changed option, default or tab in the program
// must be matched here. The first line repeats the path the program was started with, hence the
// use of program.
std::string helpText() {
  return "Usage of " + program + ":\n" +
         "  -apply\n"
         "    \tapply changes; default is dry-run\n"
         "  -backup-dir string\n"
         "    \tbackup directory for apply (default \"/tmp/z9-gps-quarterly-backup-20260728\")\n"
         "  -input string\n"
         "    \tnormalized CSV or CSV.gz\n"
         "  -mapping-csv string\n"
         "    \toptional existing vin,plate mapping CSV\n"
         "  -mysql-dsn string\n"
         "    \tMySQL DSN\n"
         "  -timeout duration\n"
         "    \toverall timeout (default 30m0s)\n";
}

ProcessOutcome runTool(const std::string& executable, const std::vector<std::string>& arguments,
                       std::optional<std::string> mysqlDsn = std::nullopt) {
  ProcessOptions options;
  // The entry is set even for nullopt, so each case states what the child gets for MYSQL_DSN
  // instead of leaving the variable out of the options.
  options.environment["MYSQL_DSN"] = std::move(mysqlDsn);
  return runProcess(executable, arguments, options);
}

ProcessOutcome runTool(const std::vector<std::string>& arguments,
                       std::optional<std::string> mysqlDsn = std::nullopt) {
  return runTool(program, arguments, std::move(mysqlDsn));
}

TEST(CommandLine, HelpGoesToStandardErrorWithStatusZero) {
  for (const std::string flag : {"-h", "--h", "-help", "--help", "-help=1"}) {
    // The help flag stands between a valid option and an unknown one. Status 0 shows that parsing
    // stops at the flag: had it gone on, -bogus would have been an option error with status 2.
    const ProcessOutcome outcome = runTool({"-input", "x", flag, "-bogus"});
    EXPECT_EQ(outcome.exitStatus, 0) << flag;
    EXPECT_EQ(outcome.err, helpText()) << flag;
    EXPECT_EQ(outcome.out, "") << flag;
  }
}

TEST(CommandLine, HelpNeverShowsTheEnvironmentDsn) {
  const ProcessOutcome outcome = runTool({"-h"}, "user:secret@tcp(db:3306)/fleet");
  // Comparing the full text proves more than a search for the password would: no part of the DSN
  // may appear, not even as the default of -mysql-dsn.
  EXPECT_EQ(outcome.err, helpText());
}

TEST(CommandLine, OptionErrorsPrintTheHelpAndExitTwo) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // An unknown option is named with one dash and without its value, so --nope=1 is reported as
  // -nope, while bad syntax is quoted as typed. The newline in the 1h value must come out escaped,
  // which keeps the message on one line.
  const std::vector<Case> cases = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-input"}, "flag needs an argument: -input"},
      {{"-input=a", "-timeout"}, "flag needs an argument: -timeout"},
      {{"-timeout", "abc"}, "invalid value \"abc\" for flag -timeout: parse error"},
      {{"-timeout=10"}, "invalid value \"10\" for flag -timeout: parse error"},
      {{"-timeout", "1h\n"}, "invalid value \"1h\\n\" for flag -timeout: parse error"},
      {{"-apply=yes"}, "invalid boolean value \"yes\" for -apply: parse error"},
      {{"-apply="}, "invalid boolean value \"\" for -apply: parse error"},
      {{"---input=x"}, "bad flag syntax: ---input=x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const Case& c : cases) {
    // A DSN is supplied so that a missing one cannot be what ends the run.
    const ProcessOutcome outcome = runTool(c.arguments, "dsn");
    EXPECT_EQ(outcome.exitStatus, 2) << c.message;
    EXPECT_EQ(outcome.err, c.message + "\n" + helpText());
    EXPECT_EQ(outcome.out, "");
  }
}

TEST(CommandLine, RequiredSettings) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> mysqlDsn;
    std::string error;
  };
  // The first case lacks both settings and reports only -input, which fixes the order of the
  // checks. Blank values count as missing, including the Unicode spaces U+3000 and U+00A0. An
  // option that is given beats the environment even when empty: -mysql-dsn= with user@/db in
  // MYSQL_DSN still fails.
  const std::vector<Case> cases = {
      {{}, std::nullopt, "-input is required"},
      {{}, "dsn", "-input is required"},
      {{"-input", "   "}, "dsn", "-input is required"},
      {{"-input", "\u3000\t"}, std::nullopt, "-input is required"},
      {{"-input", "in.csv"}, std::nullopt, "MYSQL_DSN or -mysql-dsn is required"},
      {{"-input", "in.csv"}, " \t\u00a0 ", "MYSQL_DSN or -mysql-dsn is required"},
      {{"-input", "in.csv", "-mysql-dsn="}, "user@/db", "MYSQL_DSN or -mysql-dsn is required"},
      {{"-input", "in.csv", "-mysql-dsn", " "}, std::nullopt, "MYSQL_DSN or -mysql-dsn is required"},
      // A lone "--" at the end is allowed.
      {{"-input", " ", "--"}, "dsn", "-input is required"},
      // The last of repeated options wins.
      {{"-input", "in.csv", "--input", " "}, "dsn", "-input is required"},
  };
  for (const Case& c : cases) {
    const ProcessOutcome outcome = runTool(c.arguments, c.mysqlDsn);
    EXPECT_EQ(outcome.exitStatus, 1) << c.error;
    // The line stands alone here; the help follows only errors of status 2.
    EXPECT_EQ(outcome.err, c.error + "\n");
    EXPECT_EQ(outcome.out, "");
  }
}

// No program takes a positional argument: whatever the parser leaves unread
// is refused like an option error, before anything runs. "-apply false" was
// once an apply that wrote its backups to the default directory, and options
// after a stray word were dropped without a word.
TEST(CommandLine, StrayArgumentsAreRefusedInEveryProgram) {
  const std::string restore = Z9_RESTORE_EXECUTABLE;
  const std::string preview = Z9_PREVIEW_EXECUTABLE;
  const TempDir scratch;
  // The directory is named but not created, so its existence after a run would show that a refused
  // command had written something.
  const std::string backupDir = (scratch.path() / "asked").string();
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    std::string message;
  };
  // The hint repeats the stray word, so the TRUE and 0 cases spell out their own. The word "no"
  // after -apply gets the plain message.
  const std::string booleanHint = ": a boolean option is written -apply or -apply=false";
  // Parsing stops at the first word that is not an option, and that word is the one reported. A
  // lone "-" is such a word. A "--" ends the options, so an -input or a second "--" after it is
  // stray. Control and invalid bytes are shown escaped, as \x1b and \xff, and do not reach the
  // terminal raw.
  const std::vector<Case> cases = {
      {program, {"-input", "in.csv", "-apply", "false", "-backup-dir", backupDir},
       "unexpected argument \"false\"" + booleanHint},
      {program, {"-input", "in.csv", "--apply", "false"}, "unexpected argument \"false\"" + booleanHint},
      {program, {"-apply", "TRUE"}, "unexpected argument \"TRUE\": a boolean option is written -apply or -apply=TRUE"},
      {program, {"-apply", "no"}, "unexpected argument \"no\""},
      {program, {"in.csv", "-input", "in.csv", "-apply", "-backup-dir", backupDir}, "unexpected argument \"in.csv\""},
      {program, {"-input", "in.csv", "extra"}, "unexpected argument \"extra\""},
      {program, {"-", "-input", "in.csv"}, "unexpected argument \"-\""},
      {program, {"--", "-input", "in.csv"}, "unexpected argument \"-input\""},
      {program, {"-input", "in.csv", "--", "--"}, "unexpected argument \"--\""},
      {program, {"-input", "in.csv", "\x1b[2J\xff"}, "unexpected argument \"\\x1b[2J\\xff\""},
      {restore, {"-apply", "false", "-backup-dir", backupDir}, "unexpected argument \"false\"" + booleanHint},
      {restore, {"-without-manifest", "0"},
       "unexpected argument \"0\": a boolean option is written -without-manifest or -without-manifest=0"},
      {restore, {backupDir}, "unexpected argument \"" + backupDir + "\""},
      {preview, {"-input", "in.csv", "vehicle"}, "unexpected argument \"vehicle\""},
      {preview, {"-input", "in.csv", "--", "-by", "vehicle"}, "unexpected argument \"-by\""},
  };
  for (const Case& c : cases) {
    const ProcessOutcome outcome = runTool(c.program, c.arguments, "u:p@tcp(127.0.0.1:1)/fleet");
    EXPECT_EQ(outcome.exitStatus, 2) << c.message;
    // Only the start is compared because the three programs have different option lists; the usage
    // line must still name the program that ran.
    EXPECT_TRUE(outcome.err.starts_with(c.message + "\nUsage of " + c.program + ":\n")) << outcome.err;
    EXPECT_EQ(outcome.out, "") << c.message;
    EXPECT_FALSE(std::filesystem::exists(backupDir)) << c.message;
  }
}

// A system whose zone database lacks Asia/Shanghai, or has none at all, ends
// the run before it connects: the DSN points where nothing listens, so a
// connection attempt would fail differently. The database is hidden by
// mounting a directory over it in a private mount namespace.
TEST(CommandLine, MissingShanghaiZoneFailsBeforeConnecting) {
  const std::string unshare = "/usr/bin/unshare";
  // Tries the namespace with a command that does nothing, so that a lack of privilege skips the
  // test and is not taken for a failure of the program.
  if (runProcess(unshare, {"--mount", "--propagation", "private", "true"}).exitStatus != 0) {
    GTEST_SKIP() << "no private mount namespace here (needs root)";
  }
  const TempDir withoutShanghai;
  std::filesystem::create_directories(withoutShanghai.path() / "Etc");
  // This database is usable but holds only UTC, which separates a missing zone from the missing
  // database of the empty directory.
  std::filesystem::copy_file("/usr/share/zoneinfo/Etc/UTC", withoutShanghai.path() / "UTC");
  std::filesystem::copy_file("/usr/share/zoneinfo/Etc/UTC", withoutShanghai.path() / "Etc/UTC");
  const TempDir empty;
  for (const TempDir* database : {&withoutShanghai, &empty}) {
    ProcessOptions options;
    options.environment["MYSQL_DSN"] = "u:p@tcp(127.0.0.1:1)/fleet";
    // The words after the script become $0, the directory to mount, and $1, the program. Private
    // propagation keeps the mount from reaching the host's own zone files. If the mount fails, the
    // program is not started and the checks below fail.
    const ProcessOutcome outcome = runProcess(
        unshare, {"--mount", "--propagation", "private", "sh", "-c",
                  "mount --bind \"$0\" /usr/share/zoneinfo && exec \"$1\" -input in.csv",
                  database->path().string(), program},
        options);
    EXPECT_EQ(outcome.exitStatus, 1) << database->path();
    EXPECT_EQ(outcome.err, "unknown time zone Asia/Shanghai\n") << database->path();
    EXPECT_EQ(outcome.out, "");
  }
}

// A server that takes connections and never answers: the program waits
// for its greeting, well inside the run, after the options are parsed.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port was left at zero, so bind lets the kernel choose a free one and getsockname reads
    // it back into address. It must therefore come after bind.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("listen on loopback");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  // The object owns its descriptor; a copy would close it a second time.
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }
  // Waits up to 10 s for a connection and keeps it open, unanswered.
  bool awaitClient() {
    pollfd waiting{fd_, POLLIN, 0};
    // A timeout gives 0 and an error -1, and both mean no client. With a connection pending, the
    // accept below has one to take.
    if (::poll(&waiting, 1, 10000) != 1) return false;
    client_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_ >= 0;
  }

 private:
  int fd_ = -1;
  // Held as a member so that the connection outlives awaitClient; closing it would end the
  // client's wait for a greeting.
  int client_ = -1;
  int port_ = 0;
};

TEST(CommandLine, EveryDsnPasswordIsBlankedInTheProcessArguments) {
  SilentServer server;
  const std::string port = std::to_string(server.port());
  std::string cmdline;
  bool reached = false;
  ProcessOptions options;
  options.environment["MYSQL_DSN"] = std::nullopt;
  options.whileRunning = [&](pid_t pid) {
    // The order matters. Once the program has connected, its options are parsed and the passwords
    // should be gone; the arguments must then be read before the kill, as a dead process no longer
    // shows them.
    reached = server.awaitClient();
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    cmdline.assign(std::istreambuf_iterator<char>(in), {});
    ::kill(pid, SIGKILL);
  };
  const ProcessOutcome outcome = runProcess(
      program,
      {"-input", "fleet.csv", "-mysql-dsn=first:Pa55word@tcp(127.0.0.1:1)/fleet", "--mysql-dsn",
       "z9app:s3cr/et@tcp(127.0.0.1:" + port + ")/fleet"},
      options);
  // Without this check an empty or early cmdline could pass the searches below. It also shows that
  // the second DSN was used, since the first names another port.
  ASSERT_TRUE(reached) << outcome.err;
  EXPECT_EQ(outcome.signal, SIGKILL);
  EXPECT_EQ(cmdline.find("Pa55word"), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find("s3cr/et"), std::string::npos) << cmdline;
  // Each password is replaced by as many x as it had characters, eight and then seven, so the
  // arguments keep their length. The overridden DSN is blanked too, in both the "=" and the
  // separate form. The NULs are added as single characters because a string literal would end at
  // one.
  const std::string want = std::string("-mysql-dsn=first:xxxxxxxx@tcp(127.0.0.1:1)/fleet") + '\0' +
                           "--mysql-dsn" + '\0' + "z9app:xxxxxxx@tcp(127.0.0.1:" + port + ")/fleet" + '\0';
  EXPECT_TRUE(cmdline.ends_with(want)) << cmdline;
}

}  // namespace
