#pragma once
// What the fault tests share: the tool run in the background while the test
// locks, kills or restarts the throwaway server under it, the fleet rows the
// runs import, and a FIFO through which a test hands the tool its input in
// pieces.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fleet_db.h"
#include "input_fixture.h"
#include "run_process.h"
#include "temp_dir.h"
#include "testdb_env.h"

namespace faults {

inline const std::string program = Z9_EXECUTABLE;

// The plates and VINs of the fault tests, apart from every other test's.
inline constexpr int vehicleCount = 6;
inline std::string plate(int i) { return fmt::format("FLT-P{}", i); }
inline std::string vin(int i) { return fmt::format("FLTVIN{:02}", i); }

// Header and one row per day for every vehicle: 6 × 181 = 1086 rows, so the
// stage load sends one full batch of 1000 and then the rest.
inline std::string inputText() {
  std::string text(inputHeader);
  for (int i = 1; i <= vehicleCount; ++i) text += periodRows(plate(i), fmt::format("{}.5", i));
  return text;
}

// Polls `done` every 20 ms for up to a minute; true once it holds.
inline bool waitUntil(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The tool, started now, its outcome ready once it ends.
inline std::future<ProcessOutcome> startTool(std::vector<std::string> arguments,
                                             std::vector<std::string> wrapper = {}) {
  ProcessOptions options;
  options.environment["MYSQL_DSN"] = testdb::env("TESTDB_APP_DSN");
  options.environment["TZ"] = "UTC";
  return std::async(std::launch::async, [arguments = std::move(arguments), wrapper = std::move(wrapper), options] {
    if (wrapper.empty()) return runProcess(program, arguments, options);
    std::vector<std::string> all(wrapper.begin() + 1, wrapper.end());
    all.push_back(program);
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runProcess(wrapper.front(), all, options);
  });
}

// The tool's outcome, or a failed test when it does not end within a minute.
inline ProcessOutcome outcomeOf(std::future<ProcessOutcome>& tool) {
  if (tool.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the tool did not end";
    return {};
  }
  return tool.get();
}

// The server of $TESTDB_ENV, seen as a process: killed with SIGKILL and
// started again with exactly the command line it had, on the same data
// directory, port and socket.
class ServerProcess {
 public:
  ServerProcess() : dir_(testdb::env("TESTDB_DIR")) {}

  pid_t pid() const {
    std::ifstream in(dir_ + "/mariadbd.pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

  // SIGKILL, then waits until the process is gone (a zombie counts as gone:
  // a container may have no init to reap it). Keeps the command line.
  void kill() {
    const pid_t server = pid();
    ASSERT_GT(server, 0);
    std::ifstream cmdline("/proc/" + std::to_string(server) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(cmdline)), {});
    argv_.clear();
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
      argv_.push_back(text.substr(start, end - start));
    }
    ASSERT_FALSE(argv_.empty());
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    EXPECT_TRUE(waitUntil([&] { return !alive(server); })) << "server " << server << " survived SIGKILL";
  }

  // Starts the server again in a session of its own, output appended to its
  // log, and waits until root can connect and run a statement.
  void restart() {
    ASSERT_FALSE(argv_.empty()) << "restart() needs an earlier kill()";
    std::vector<char*> args;
    for (auto& arg : argv_) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string log = dir_ + "/mariadbd.out";
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t server = 0;
    const int spawned = ::posix_spawn(&server, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ASSERT_EQ(spawned, 0) << "cannot start " << argv_[0];
    const bool up = waitUntil([] {
      auto dsn = normalizedDSN(testdb::env("TESTDB_ROOT_DSN"));
      auto config = parseDSN(*dsn);
      auto opened = Connection::open(*config, Deadline::after(std::chrono::seconds(5)));
      return opened && opened->exec(Deadline::after(std::chrono::seconds(5)), "SELECT 1").has_value();
    });
    ASSERT_TRUE(up) << "the restarted server does not answer; see " << log;
  }

 private:
  static bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto paren = text.rfind(')');
    if (text.empty() || paren == std::string::npos || paren + 2 >= text.size()) return false;
    const char state = text[paren + 2];
    return state != 'Z' && state != 'X';
  }

  std::string dir_;
  std::vector<std::string> argv_;
};

// A FIFO that the tool opens as its input: the scan's pass gets the whole
// text at once; the stage load's pass gets the first `head` bytes once
// beginSecondPass() is called and the rest after release(), so the test acts
// while the load is open. The test must call beginSecondPass() only after
// the scan has closed the file (a writer that opened early would meet the
// scan's reader going away); holding the tool at the mapping query does it.
class HeldInput {
 public:
  HeldInput(const TempDir& dir, std::string text, std::size_t head)
      : path_((dir.path() / "held.csv").string()), text_(std::move(text)), head_(head) {
    // A write after the tool is gone must fail, not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    writer_ = std::thread([this, second = secondPass_.get_future(), rest = released_.get_future()] {
      writeOpen(std::string_view(text_));
      second.wait();
      const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) {
        writeAll(fd, std::string_view(text_).substr(0, head_));
        headWritten_ = true;
        rest.wait();
        writeAll(fd, std::string_view(text_).substr(head_));
        ::close(fd);
      }
      done_ = true;
    });
  }
  // Should the tool have ended without opening the FIFO, a reader of our
  // own lets the writer finish.
  ~HeldInput() {
    beginSecondPass();
    release();
    while (!done_) {
      const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (fd >= 0) ::close(fd);
    }
    writer_.join();
  }
  HeldInput(const HeldInput&) = delete;
  HeldInput& operator=(const HeldInput&) = delete;

  // True once the second pass has taken in every byte of the head and the
  // tool waits for more: with the head holding over 1000 rows, the first
  // batch has gone to the server by then.
  bool toolWaitsForTheRest() const { return headWritten_ && readerBlocked(); }

  void beginSecondPass() {
    if (!secondPassBegun_) {
      secondPassBegun_ = true;
      secondPass_.set_value();
    }
  }

  const std::string& path() const { return path_; }

  void release() {
    if (!releasedOnce_) {
      releasedOnce_ = true;
      released_.set_value();
    }
  }

 private:
  void writeOpen(std::string_view text) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    writeAll(fd, text);
    ::close(fd);
  }
  static void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(fd, text.data(), text.size());
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // A process other than this one that has the FIFO open for reading and
  // sleeps in a pipe read, which it does only once the pipe is empty.
  bool readerBlocked() const {
    const std::string self = std::to_string(::getpid());
    std::error_code ignored;
    for (const auto& process : std::filesystem::directory_iterator("/proc", ignored)) {
      const std::string pid = process.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
      bool reads = false;
      for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", ignored)) {
        std::error_code error;
        if (std::filesystem::read_symlink(fd.path(), error) == path_) reads = true;
      }
      if (!reads) continue;
      std::ifstream wchan(process.path() / "wchan");
      std::string where;
      wchan >> where;
      if (where.find("pipe_read") != std::string::npos) return true;
    }
    return false;
  }

  std::string path_;
  std::string text_;
  std::size_t head_;
  std::atomic<bool> headWritten_ = false;
  std::promise<void> secondPass_;
  bool secondPassBegun_ = false;
  std::promise<void> released_;
  bool releasedOnce_ = false;
  std::atomic<bool> done_ = false;
  std::thread writer_;
};

// The fleet rows of every fault test: the vehicles, and for some staged
// pairs a final row and a selected candidate of another source, so that an
// apply that got through would change all three written tables.
class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FleetDb db;
    // Committed rows must survive the server being killed.
    db.exec("SET GLOBAL innodb_flush_log_at_trx_commit = 1");
    removeRows(db);
    for (int i = 1; i <= vehicleCount; ++i) {
      db.exec("INSERT INTO fleet.vehicle (vin, plate) VALUES (?, ?)", {vin(i), plate(i)});
    }
    db.exec(R"(INSERT INTO fleet.vehicle_daily_mileage
        (vin, stat_date, protocol, source_id, daily_mileage_km, latest_total_mileage_km, updated_at) VALUES
        ('FLTVIN01', '2026-01-01', 'JT808', 5, 7.5, 1234.5, '2026-07-01 00:00:00'),
        ('FLTVIN02', '2026-03-01', 'JT808', 5, 8.5, NULL, '2026-07-01 00:00:00'))");
    db.exec(R"(INSERT INTO fleet.vehicle_daily_mileage_source
        (vin, stat_date, protocol, source_key, source_ip, daily_mileage_km, sample_count, quality_status, is_selected) VALUES
        ('FLTVIN01', '2026-01-01', 'JT808', 'JT808:FLTVIN01@10.0.0.1', '10.0.0.1', 7.5, 3, 'OK', 1),
        ('FLTVIN02', '2026-03-01', 'JT808', 'JT808:FLTVIN02@10.0.0.2', '10.0.0.2', 8.5, 3, 'OK', 1))");
    before_ = db.checksums();
  }

  void TearDown() override {
    FleetDb db;
    removeRows(db);
  }

  static void removeRows(FleetDb& db) {
    db.exec("DELETE FROM fleet.vehicle WHERE vin LIKE 'FLTVIN%'");
    db.exec("DELETE FROM fleet.vehicle_daily_mileage WHERE vin LIKE 'FLTVIN%'");
    db.exec("DELETE FROM fleet.vehicle_daily_mileage_source WHERE vin LIKE 'FLTVIN%'");
  }

  // Once the tool has ended: its sessions are gone from the server (a
  // statement it abandoned may still wait on a lock until the holder lets
  // go), and every table is as it was before the run.
  void expectTablesUnchanged(FleetDb& db) {
    EXPECT_TRUE(waitUntil([&] { return db.rows("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = 'z9app'").empty(); }))
        << "a session of the tool outlived it";
    EXPECT_EQ(db.checksums(), before_);
  }

  // One error line starting with `prefix`, nothing on standard output, status 1.
  static void expectOneErrorLine(const ProcessOutcome& outcome, const std::string& prefix) {
    EXPECT_EQ(outcome.exitStatus, 1) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(outcome.err.starts_with(prefix)) << outcome.err;
    EXPECT_TRUE(outcome.err.ends_with("\n")) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
  }

  // True while a statement of the tool that contains `fragment` runs on the
  // server; with `metadataLock`, only while it waits for a table lock.
  static bool toolWaitsIn(FleetDb& db, const std::string& fragment, bool metadataLock) {
    const auto rows = db.rows("SELECT INFO, STATE FROM information_schema.PROCESSLIST "
                              "WHERE USER = 'z9app' AND INFO IS NOT NULL");
    for (const auto& row : rows) {
      if (row[0].find(fragment) == std::string::npos) continue;
      if (!metadataLock || row[1] == "Waiting for table metadata lock") return true;
    }
    return false;
  }

  // Starts the tool on `input` and returns once the stage load has sent its
  // first batch of 1000 rows and waits for the rest of the input; `held`
  // tells whether it got there. A lock on `vehicle` holds the tool at its
  // mapping query, after the scan, until the second pass is set up.
  std::future<ProcessOutcome> startHeldLoad(HeldInput& input, std::vector<std::string> arguments, bool& held) {
    FleetDb db;
    FleetDb holder;
    holder.exec("LOCK TABLES fleet.vehicle WRITE");
    auto tool = startTool(std::move(arguments));
    held = waitUntil([&] { return toolWaitsIn(db, "FROM vehicle_identifier", true); });
    input.beginSecondPass();
    holder.exec("UNLOCK TABLES");
    held = held && waitUntil([&] { return input.toolWaitsForTheRest(); });
    return tool;
  }

  TempDir dir;
  std::map<std::string, std::string> before_;
};

}  // namespace faults
