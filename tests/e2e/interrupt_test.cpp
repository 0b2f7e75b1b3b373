// Ctrl-C or SIGTERM while the server runs a statement of the apply: the
// server's work stops too, the run ends with the step's error line and by
// the same signal, and nothing of the apply stays. A signal the parent set
// to be ignored stays ignored.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "fleet_db.h"
#include "input_fixture.h"
#include "run_process.h"
#include "temp_dir.h"

namespace {

const std::string program = Z9_EXECUTABLE;

class Interrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    removeFixture();
    db.exec("INSERT INTO fleet.vehicle (vin, plate) VALUES ('E2EINT01', 'E2E-IN1')");
    // Another source's selected row of a staged day: the apply's first
    // write, the deselect, must lock it.
    db.exec("INSERT INTO fleet.vehicle_daily_mileage_source (vin, stat_date, protocol, source_key, source_ip, "
            "daily_mileage_km, sample_count, quality_status, is_selected) VALUES "
            "('E2EINT01', '2026-01-01', 'JT808', 'JT808:E2EINT01@10.0.0.1', '10.0.0.1', 7.5, 3, 'OK', 1)");
  }
  void TearDown() override { removeFixture(); }

  void removeFixture() {
    db.exec("DELETE FROM fleet.vehicle WHERE vin LIKE 'E2EINT%'");
    db.exec("DELETE FROM fleet.vehicle_daily_mileage WHERE vin LIKE 'E2EINT%'");
    db.exec("DELETE FROM fleet.vehicle_daily_mileage_source WHERE vin LIKE 'E2EINT%'");
  }

  // The statements the tool's sessions are running now.
  std::vector<std::vector<std::string>> toolStatements(FleetDb& watcher) {
    return watcher.rows("SELECT ID, COALESCE(INFO, '') FROM information_schema.PROCESSLIST WHERE USER = 'z9app'");
  }

  // The apply's first locking read, which waits for the holder's lock.
  bool toolWaitsOnItsLockingReads(FleetDb& watcher) {
    for (int tries = 0; tries < 300; ++tries) {
      for (const auto& row : toolStatements(watcher)) {
        if (row[1].starts_with("INSERT INTO tmp_z9_apply_")) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  FleetDb db;
  TempDir dir;
};

TEST_F(Interrupt, DuringTheApplyStopsTheServerToo) {
  const std::string input = dir.write("in.csv", std::string(inputHeader) + periodRows("E2E-IN1", "3.5"));
  struct Case {
    int signal;
    bool ignoredByParent;
  };
  for (const Case c : {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGINT, true}}) {
    SCOPED_TRACE(fmt::format("signal {}{}", c.signal, c.ignoredByParent ? ", ignored by the parent" : ""));
    FleetDb holder;
    holder.exec("START TRANSACTION");
    holder.rows("SELECT id FROM fleet.vehicle_daily_mileage_source WHERE vin = 'E2EINT01' FOR UPDATE");
    const auto before = db.checksums();

    FleetDb watcher;
    bool waited = false;
    ProcessOptions options;
    options.environment["MYSQL_DSN"] = testdb::env("TESTDB_APP_DSN");
    options.whileRunning = [&](pid_t pid) {
      waited = toolWaitsOnItsLockingReads(watcher);
      ::kill(pid, c.signal);
      // An ignored signal changes nothing: the apply goes on once the lock
      // is let go.
      if (c.ignoredByParent) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.exec("ROLLBACK");
      }
    };
    const std::vector<std::string> arguments = {"-input", input, "-apply", "-backup-dir",
                                                (dir.path() / "backups").string()};
    const ProcessOutcome outcome =
        c.ignoredByParent
            ? runProcess("/bin/sh", {"-c", "trap '' INT; exec \"$@\"", "sh", program, "-input", input, "-apply",
                                     "-backup-dir", (dir.path() / "backups").string()},
                         options)
            : runProcess(program, arguments, options);
    ASSERT_TRUE(waited) << outcome.err;

    if (c.ignoredByParent) {
      EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
      continue;
    }
    EXPECT_EQ(outcome.signal, c.signal) << outcome.err;
    EXPECT_EQ(outcome.err, "lock the staged pairs' rows: interrupted\n");
    EXPECT_EQ(outcome.out, "");
    // The tool waited for the server to let go before it ended.
    EXPECT_TRUE(toolStatements(watcher).empty());
    holder.exec("ROLLBACK");
    EXPECT_EQ(db.checksums(), before);
  }
}

}  // namespace
