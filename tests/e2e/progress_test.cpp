// The status line on a terminal: the tool run on a pseudo-terminal of the
// test's own, whose bytes a tiny screen model replays. The line must show,
// be erased before the report or the error line, and leave the screen as a
// run without it leaves it; off a terminal nothing may change.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "fleet_db.h"
#include "input_fixture.h"
#include "run_process.h"
#include "temp_dir.h"
#include "testdb_env.h"

namespace {

const std::string program = Z9_EXECUTABLE;
const std::string preview = Z9_PREVIEW_EXECUTABLE;
constexpr unsigned short columns = 80;

using Environment = std::map<std::string, std::optional<std::string>>;

// The tool on a new pseudo-terminal as its controlling terminal, with
// standard input, output and error on it, as a shell starts it.
class TerminalRun {
 public:
  TerminalRun(const std::vector<std::string>& arguments, const Environment& overrides,
              const std::string& executable = program) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const auto equals = text.find('=');
      if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : overrides) {
      if (value) {
        env[name] = *value;
      } else {
        env.erase(name);
      }
    }
    for (const auto& [name, value] : env) envText_.push_back(name + "=" + value);
    for (auto& text : envText_) envp_.push_back(text.data());
    envp_.push_back(nullptr);
    argvText_.push_back(executable);
    argvText_.insert(argvText_.end(), arguments.begin(), arguments.end());
    for (auto& text : argvText_) argv_.push_back(text.data());
    argv_.push_back(nullptr);

    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      ::execve(argv_[0], argv_.data(), envp_.data());
      ::_exit(127);
    }
  }

  ~TerminalRun() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      (void)finish();
    }
    if (master_ >= 0) ::close(master_);
  }

  [[nodiscard]] bool started() const { return pid_ > 0; }

  // Reads what the terminal receives until `seen` holds for it or a minute
  // has passed; true when it held.
  bool readUntil(const std::function<bool(const std::string&)>& seen) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!seen(bytes_)) {
      if (std::chrono::steady_clock::now() >= giveUp || !readSome(200)) return seen(bytes_);
    }
    return true;
  }

  void signal(int number) const { ::kill(pid_, number); }

  struct Outcome {
    int exitStatus = -1;    // -1 when ended by a signal
    int signal = 0;         // the signal that ended it
    std::string bytes;      // everything the terminal received
  };

  // Reads to the end and waits for the process.
  Outcome finish() {
    while (readSome(60000)) {
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    Outcome outcome;
    outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    outcome.bytes = bytes_;
    return outcome;
  }

 private:
  // False at the end of the output: the terminal reports EIO once the last
  // holder of its other side has gone.
  bool readSome(int timeoutMs) {
    pollfd descriptor{master_, POLLIN, 0};
    const int ready = ::poll(&descriptor, 1, timeoutMs);
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    bytes_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  std::vector<std::string> envText_, argvText_;
  std::vector<char*> envp_, argv_;
  int master_ = -1;
  pid_t pid_ = -1;
  bool waited_ = false;
  std::string bytes_;
};

// The text a terminal shows after receiving `bytes`: carriage return, line
// feed, "erase to the end of the line" and printing bytes, one cell each.
// Any other control sequence shows as "<?>", so that it fails a comparison.
std::string screenText(std::string_view bytes) {
  std::vector<std::string> rows(1);
  std::size_t row = 0;
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char byte = bytes[i];
    std::string& line = rows[row];
    if (byte == '\r') {
      column = 0;
    } else if (byte == '\n') {
      if (++row == rows.size()) rows.emplace_back();
    } else if (bytes.substr(i, 3) == "\x1b[K") {
      if (column < line.size()) line.resize(column);
      i += 2;
    } else if (static_cast<unsigned char>(byte) < 0x20) {
      line += "<?>";
    } else {
      if (line.size() < column) line.resize(column, ' ');
      if (column < line.size()) {
        line[column] = byte;
      } else {
        line.push_back(byte);
      }
      ++column;
    }
  }
  std::string text;
  for (std::size_t i = 0; i < rows.size(); ++i) text += (i > 0 ? "\n" : "") + rows[i];
  return text;
}

std::string withoutTimes(const std::string& text) {
  static const std::regex stamp(R"re("(started_at|completed_at)": "[^"]*")re");
  return std::regex_replace(text, stamp, "\"$1\": \"T\"");
}

// What the terminal's output processing makes of plain output: each line
// feed arrives as carriage return and line feed.
std::string onTerminal(const std::string& text) {
  std::string bytes;
  for (const char byte : text) {
    if (byte == '\n') bytes += '\r';
    bytes += byte;
  }
  return bytes;
}

// The status lines drawn before the report or the error line, in order;
// fails the test unless that output is nothing but drawn lines and the
// erasing of the last one, or, for a failed run (`erased` false), the last
// one kept above what follows.
std::vector<std::string> statusLines(std::string before, bool erased = true) {
  if (!erased) {
    EXPECT_TRUE(before.ends_with("\x1b[K\r\n")) << "the last line was not kept: " << before;
    if (before.ends_with("\r\n")) before.resize(before.size() - 2);
  }
  std::vector<std::string> lines;
  static const std::regex drawn("\r([^\r\n\x1b]*)\x1b\\[K");
  auto end = std::sregex_iterator();
  std::size_t covered = 0;
  for (auto it = std::sregex_iterator(before.begin(), before.end(), drawn); it != end; ++it) {
    EXPECT_EQ(static_cast<std::size_t>(it->position()), covered) << "stray bytes in " << before;
    covered = static_cast<std::size_t>(it->position() + it->length());
    lines.push_back((*it)[1]);
  }
  EXPECT_EQ(covered, before.size()) << "stray bytes in " << before;
  EXPECT_FALSE(lines.empty());
  if (!lines.empty() && erased) {
    EXPECT_EQ(lines.back(), "") << "the last line was not erased";
  }
  return lines;
}

class Progress : public ::testing::Test {
 protected:
  static constexpr int plates = 20;

  void SetUp() override {
    removeFixture();
    std::string values;
    for (int i = 1; i <= plates; ++i) {
      values += fmt::format("{}('PTYVIN{:04}', 'PTY-{}')", i > 1 ? "," : "", i, i);
    }
    db.exec("INSERT INTO fleet.vehicle (vin, plate) VALUES " + values);
    std::string text(inputHeader);
    for (int i = 1; i <= plates; ++i) text += periodRows(fmt::format("PTY-{}", i), "1.5");
    input = dir.write("in.csv", text);
    badInput = dir.write("bad.csv", std::string(inputHeader) + periodRows("PTY-1", "1", 45));
  }
  void TearDown() override { removeFixture(); }

  void removeFixture() {
    db.exec("DELETE FROM fleet.vehicle WHERE vin LIKE 'PTYVIN%'");
    db.exec("DELETE FROM fleet.vehicle_daily_mileage WHERE vin LIKE 'PTYVIN%'");
    db.exec("DELETE FROM fleet.vehicle_daily_mileage_source WHERE vin LIKE 'PTYVIN%'");
  }

  Environment environment(std::optional<std::string> progress) const {
    return {{"MYSQL_DSN", testdb::env("TESTDB_APP_DSN")}, {"TZ", "UTC"}, {"TERM", "xterm"},
            {"Z9_PROGRESS", std::move(progress)}};
  }

  FleetDb db;
  TempDir dir;
  std::string input;
  std::string badInput;
};

// The report, the preview's CSV and an error line each follow the erased
// line, and the screen ends up as the plain output shows it.
TEST_F(Progress, LineShowsAndIsErasedOnATerminal) {
  const std::string backups = (dir.path() / "backups").string();
  struct Run {
    std::string executable;
    std::vector<std::string> arguments;
  };
  const std::vector<Run> runs = {{program, {"-input", input}},
                                 {program, {"-input", badInput}},
                                 {program, {"-input", input, "-apply", "-backup-dir", backups}},
                                 {preview, {"-input", input, "-by", "vehicle"}},
                                 {preview, {"-input", badInput}}};
  for (const auto& [executable, arguments] : runs) {
    // A first apply changes what later ones report; the runs compared come
    // after one.
    const bool applies = std::ranges::find(arguments, "-apply") != arguments.end();
    if (applies) {
      const ProcessOutcome first = runProcess(executable, arguments, {.environment = environment(std::nullopt)});
      ASSERT_EQ(first.exitStatus, 0) << first.err;
    }
    TerminalRun run(arguments, environment(std::nullopt), executable);
    ASSERT_TRUE(run.started());
    const TerminalRun::Outcome outcome = run.finish();
    const ProcessOutcome plain = runProcess(executable, arguments, {.environment = environment(std::nullopt)});
    const std::string output = plain.out + plain.err;
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(outcome.exitStatus, plain.exitStatus);
    const auto at = outcome.bytes.find(output.substr(0, output.find('\n')));
    ASSERT_NE(at, std::string::npos) << outcome.bytes;
    // A failed run leaves the step it failed in on the screen, above the
    // error line, which does not name it.
    const bool failed = plain.exitStatus != 0;
    const std::vector<std::string> lines = statusLines(outcome.bytes.substr(0, at), !failed);
    ASSERT_FALSE(lines.empty());
    const std::string kept = failed ? lines.back() + "\n" : "";
    if (failed) {
      EXPECT_TRUE(lines.back().starts_with("reading input failed  ")) << lines.back();
    }
    // The first step draws at once and names the target, not the password.
    const std::string dsn = testdb::env("TESTDB_APP_DSN");
    EXPECT_EQ(lines.front(), "connecting to z9app@127.0.0.1:" +
                                 dsn.substr(dsn.find("127.0.0.1:") + 10, dsn.find(')') - dsn.find("127.0.0.1:") - 10) +
                                 "/fleet  0:00");
    const std::string password = dsn.substr(dsn.find(':') + 1, dsn.find('@') - dsn.find(':') - 1);
    EXPECT_EQ(outcome.bytes.find(password), std::string::npos);
    for (const std::string& line : lines) EXPECT_LT(line.size(), columns) << line;
    EXPECT_EQ(withoutTimes(outcome.bytes.substr(at)), withoutTimes(onTerminal(output)));
    EXPECT_EQ(withoutTimes(screenText(outcome.bytes)), withoutTimes(kept + output));
  }
}

// Backups on a memory file system draw one warning above the status line;
// on a disk, none. Piped, neither run prints it.
TEST_F(Progress, BackupsOnAMemoryFileSystemAreWarnedOf) {
  std::string pattern = "/dev/shm/z9test.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no /dev/shm here";
  const std::filesystem::path memory = pattern;
  struct Case {
    std::string backups;
    bool warned;
  };
  const std::vector<Case> cases = {{(memory / "backups").string(), true},
                                   {(dir.path() / "backups").string(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backups);
    const std::vector<std::string> arguments = {"-input", input, "-apply", "-backup-dir", c.backups};
    TerminalRun run(arguments, environment(std::nullopt));
    ASSERT_TRUE(run.started());
    const TerminalRun::Outcome outcome = run.finish();
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.bytes;
    const std::string warning = "warning: " + c.backups +
                                " is on a memory file system: the backups vanish at reboot; copy them to a disk, "
                                "or give -backup-dir on one\r\n";
    EXPECT_EQ(outcome.bytes.find(warning) != std::string::npos, c.warned) << outcome.bytes;
    const std::string screen = screenText(outcome.bytes);
    EXPECT_EQ(screen.find("warning:") != std::string::npos, c.warned) << screen;

    const ProcessOutcome piped = runProcess(program, arguments, {.environment = environment(std::nullopt)});
    EXPECT_EQ(piped.exitStatus, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
  }
  std::filesystem::remove_all(memory);
}

// The restore keeps the same line: its first step draws at once, and the
// line is erased before the report, which the screen then shows as a pipe
// receives it.
TEST_F(Progress, RestoreShowsTheLineToo) {
  const std::string restorer = Z9_RESTORE_EXECUTABLE;
  const std::string backups = (dir.path() / "backups").string();
  const ProcessOutcome applied = runProcess(program, {"-input", input, "-apply", "-backup-dir", backups},
                                            {.environment = environment(std::nullopt)});
  ASSERT_EQ(applied.exitStatus, 0) << applied.err;
  Environment restoreEnvironment = environment(std::nullopt);
  restoreEnvironment["MYSQL_DSN"] = testdb::env("TESTDB_RESTORE_DSN");
  const std::vector<std::string> arguments = {"-backup-dir", backups};

  TerminalRun run(arguments, restoreEnvironment, restorer);
  ASSERT_TRUE(run.started());
  const TerminalRun::Outcome outcome = run.finish();
  const ProcessOutcome plain = runProcess(restorer, arguments, {.environment = restoreEnvironment});
  ASSERT_EQ(plain.exitStatus, 0) << plain.err;
  EXPECT_EQ(outcome.exitStatus, 0);
  const auto at = outcome.bytes.find(plain.out.substr(0, plain.out.find('\n')));
  ASSERT_NE(at, std::string::npos) << outcome.bytes;
  const std::vector<std::string> lines = statusLines(outcome.bytes.substr(0, at));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "checking the set  0:00");
  EXPECT_EQ(withoutTimes(screenText(outcome.bytes)), withoutTimes(plain.out));
}

// Switched off, or on a terminal that cannot erase, the terminal receives
// exactly the plain output; off a terminal, the setting changes nothing.
TEST_F(Progress, OffChangesNothing) {
  const std::vector<std::string> arguments = {"-input", input};
  const ProcessOutcome plain = runProcess(program, arguments, {.environment = environment("0")});
  ASSERT_EQ(plain.exitStatus, 0) << plain.err;
  const ProcessOutcome unset = runProcess(program, arguments, {.environment = environment(std::nullopt)});
  EXPECT_EQ(unset.exitStatus, 0);
  EXPECT_EQ(withoutTimes(unset.out), withoutTimes(plain.out));
  EXPECT_EQ(unset.err, plain.err);

  const std::vector<Environment> offs = {
      environment("0"),
      [&] {
        Environment dumb = environment("1");
        dumb["TERM"] = "dumb";
        return dumb;
      }(),
  };
  for (const Environment& env : offs) {
    TerminalRun run(arguments, env);
    ASSERT_TRUE(run.started());
    const TerminalRun::Outcome outcome = run.finish();
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(withoutTimes(outcome.bytes), withoutTimes(onTerminal(plain.out)));
  }
}

// An error line that repeats input bytes (here the header of a gzip file
// given as the mapping CSV) shows them escaped on a terminal, status line on
// or off; piped, it passes them on byte for byte.
TEST_F(Progress, EchoedInputBytesAreEscapedOnATerminalOnly) {
  const std::string mapping = dir.write("vins.csv.gz", std::string("\x1f\x8b\x08\x08\x1b[2J\xc2\x9b\xff,plate\n"));
  const std::vector<std::string> arguments = {"-input", input, "-mapping-csv", mapping};
  const std::string raw = "unexpected mapping CSV header: [\x1f\x8b\x08\x08\x1b[2J\xc2\x9b\xff plate]\n";
  const std::string escaped = R"(unexpected mapping CSV header: [\x1f\x8b\b\b\x1b[2J\u009b\xff plate])"
                              "\r\n";

  const ProcessOutcome piped = runProcess(program, arguments, {.environment = environment(std::nullopt)});
  EXPECT_EQ(piped.exitStatus, 1);
  EXPECT_EQ(piped.err, raw);

  for (const std::optional<std::string>& progress : {std::optional<std::string>("0"), std::optional<std::string>()}) {
    SCOPED_TRACE(progress.value_or("on"));
    TerminalRun run(arguments, environment(progress));
    ASSERT_TRUE(run.started());
    const TerminalRun::Outcome outcome = run.finish();
    EXPECT_EQ(outcome.exitStatus, 1);
    ASSERT_TRUE(outcome.bytes.ends_with(escaped)) << outcome.bytes;
    if (progress) {
      EXPECT_EQ(outcome.bytes, escaped);
    } else {
      const auto lines = statusLines(outcome.bytes.substr(0, outcome.bytes.size() - escaped.size()), false);
      ASSERT_FALSE(lines.empty());
      EXPECT_TRUE(lines.back().starts_with("mappings failed  ")) << lines.back();
    }
  }
}

// A statement the server holds up keeps the line's time going, and an
// interrupt erases the line before the process ends by the signal.
TEST_F(Progress, WaitOnTheServerAndInterrupt) {
  FleetDb holder;
  holder.exec("LOCK TABLES fleet.vehicle WRITE");
  TerminalRun run({"-input", input}, environment(std::nullopt));
  ASSERT_TRUE(run.started());
  EXPECT_TRUE(run.readUntil([](const std::string& bytes) {
    return bytes.find("\rmappings  0:01\x1b[K") != std::string::npos;
  })) << "the line was not redrawn while the server held the statement";
  run.signal(SIGINT);
  const TerminalRun::Outcome outcome = run.finish();
  // The server stopped the statement, so the lock is still held here.
  EXPECT_TRUE(db.rows("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = 'z9app'").empty());
  holder.exec("UNLOCK TABLES");
  EXPECT_EQ(outcome.signal, SIGINT);
  // The line is erased before the error line, which the mapping query
  // gives without a prefix; the last line says nothing was committed.
  const std::string errorLines = "interrupted\r\nnot committed: the run changed nothing in the database\r\n";
  ASSERT_TRUE(outcome.bytes.ends_with(errorLines)) << outcome.bytes;
  EXPECT_EQ(screenText(outcome.bytes), "interrupted\nnot committed: the run changed nothing in the database\n");
  statusLines(outcome.bytes.substr(0, outcome.bytes.size() - errorLines.size()));
}

}  // namespace
