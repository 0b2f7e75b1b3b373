// The server killed with SIGKILL while the tool is in the middle of writing:
// the run ends with one error line, and once the server is back from crash
// recovery every table is as it was.

#include "fault_harness.h"

namespace faults {
namespace {

class ServerKilled : public FaultTest {
 protected:
  std::string backups() const { return (dir.path() / "backups").string(); }
  // The directory is made before the stage load; no file was written in it.
  bool noBackupWritten() const {
    return !std::filesystem::exists(backups()) || std::filesystem::is_empty(backups());
  }
  ServerProcess server;
};

TEST_F(ServerKilled, DuringTheStageLoad) {
  const std::string text = inputText();
  std::future<ProcessOutcome> tool;  // declared first: the input is let go before it is awaited
  HeldInput input(dir, text, text.size() - 2000);
  bool held = false;
  tool = startHeldLoad(input, {"-input", input.path(), "-apply", "-backup-dir", backups()}, held);
  ASSERT_TRUE(held) << "the stage load never sent a batch";
  server.kill();
  input.release();
  const ProcessOutcome outcome = outcomeOf(tool);
  server.restart();
  expectOneErrorLine(outcome, "");
  EXPECT_EQ(outcome.err.find("context deadline"), std::string::npos) << outcome.err;
  EXPECT_TRUE(noBackupWritten());
  FleetDb db;
  expectTablesUnchanged(db);
}

// Held on the source row, the apply has locked the staged pairs' rows and
// written both their backups in its open transaction.
TEST_F(ServerKilled, DuringTheApply) {
  auto tool = startTool({"-input", dir.write("in.csv", inputText()), "-apply", "-backup-dir", backups()});
  {
    FleetDb holder;
    holder.exec("BEGIN");
    EXPECT_EQ(holder.rows("SELECT id FROM fleet.vehicle_data_source WHERE id = 661200 FOR UPDATE").size(), 1u);
    FleetDb db;
    EXPECT_TRUE(waitUntil([&] { return toolWaitsIn(db, "FROM vehicle_data_source d", false); }))
        << "the apply never waited on the lock";
    server.kill();
  }
  const ProcessOutcome outcome = outcomeOf(tool);
  server.restart();
  expectOneErrorLine(outcome, "backup data source row: ");
  EXPECT_TRUE(std::filesystem::exists(backups() + "/vehicle_daily_mileage_source_before.csv.gz"));
  FleetDb db;
  expectTablesUnchanged(db);
}

}  // namespace
}  // namespace faults
