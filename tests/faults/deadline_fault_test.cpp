// The run deadline passing while the tool waits in one step of its run: a
// lock that the test holds through a root session blocks exactly that step.
// Each run ends with the deadline error at that step, and no table changes.

#include "fault_harness.h"

namespace faults {
namespace {

constexpr std::string_view deadlineError = "context deadline exceeded";

class DeadlineFault : public FaultTest {
 protected:
  std::string backups() const { return (dir.path() / "backups").string(); }
  // The directory is made before the stage load; no file was written in it.
  bool noBackupWritten() const {
    return !std::filesystem::exists(backups()) || std::filesystem::is_empty(backups());
  }
};

// Nothing on the server can block a TEMPORARY table, so the test holds the
// load instead: the first batch of 1000 rows reaches the server, then the
// input stalls until the deadline has passed, and the last batch fails.
TEST_F(DeadlineFault, DuringTheStageLoad) {
  const std::string text = inputText();
  std::future<ProcessOutcome> tool;  // declared first: the input is let go before it is awaited
  HeldInput input(dir, text, text.size() - 2000);
  bool held = false;
  tool = startHeldLoad(input, {"-input", input.path(), "-apply", "-backup-dir", backups(), "-timeout=3s"}, held);
  ASSERT_TRUE(held) << "the stage load never sent a batch";
  // Waiting for the deadline is the fault itself; nothing is measured.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  input.release();
  const ProcessOutcome outcome = outcomeOf(tool);
  expectOneErrorLine(outcome, std::string(deadlineError));
  EXPECT_EQ(outcome.err, std::string(deadlineError) + "\n");
  EXPECT_TRUE(noBackupWritten());
  FleetDb db;
  expectTablesUnchanged(db);
}

// The inspection is the first statement to read the final table.
TEST_F(DeadlineFault, DuringTheInspection) {
  FleetDb holder;
  holder.exec("LOCK TABLES fleet.vehicle_daily_mileage WRITE");
  auto tool = startTool({"-input", dir.write("in.csv", inputText()), "-apply", "-backup-dir", backups(), "-timeout=3s"});
  FleetDb db;
  EXPECT_TRUE(waitUntil([&] { return toolWaitsIn(db, "LEFT JOIN vehicle_daily_mileage m", true); })) << "the tool never waited on the lock";
  const ProcessOutcome outcome = outcomeOf(tool);
  holder.exec("UNLOCK TABLES");
  EXPECT_EQ(outcome.err, std::string(deadlineError) + "\n");
  expectOneErrorLine(outcome, std::string(deadlineError));
  EXPECT_TRUE(noBackupWritten());
  expectTablesUnchanged(db);
}

// The inspection reads the final table, then the candidate table; the
// apply's first locking read takes the final table again. A lock on the
// candidate table holds the tool in the inspection while a second lock
// takes the final table; letting go of the first then lets the inspection
// finish and leaves the locking read waiting.
TEST_F(DeadlineFault, DuringTheLockingReads) {
  FleetDb candidates;
  candidates.exec("LOCK TABLES fleet.vehicle_daily_mileage_source WRITE");
  auto tool = startTool({"-input", dir.write("in.csv", inputText()), "-apply", "-backup-dir", backups(), "-timeout=5s"});
  FleetDb db;
  ASSERT_TRUE(waitUntil([&] { return toolWaitsIn(db, "COUNT(*) FROM vehicle_daily_mileage_source c", true); }))
      << "the tool never reached the inspection's candidate query";
  FleetDb finals;
  finals.exec("LOCK TABLES fleet.vehicle_daily_mileage WRITE");
  candidates.exec("UNLOCK TABLES");
  EXPECT_TRUE(waitUntil([&] { return toolWaitsIn(db, "INSERT INTO tmp_z9_apply_held", true); }))
      << "the locking reads never waited on the lock";
  const ProcessOutcome outcome = outcomeOf(tool);
  finals.exec("UNLOCK TABLES");
  EXPECT_EQ(outcome.err, "lock the staged pairs' rows: " + std::string(deadlineError) + "\n");
  expectOneErrorLine(outcome, "lock the staged pairs' rows: ");
  // The set is read after the locks, so no file was opened.
  EXPECT_TRUE(std::filesystem::is_directory(backups()));
  EXPECT_FALSE(std::filesystem::exists(backups() + "/vehicle_daily_mileage_before.csv.gz"));
  expectTablesUnchanged(db);
}

// The data-source row is the last row the apply locks for its set; a row
// lock on it holds the apply inside its transaction, the mileage rows locked
// and both their backups written.
TEST_F(DeadlineFault, DuringTheApply) {
  FleetDb holder;
  holder.exec("BEGIN");
  EXPECT_EQ(holder.rows("SELECT id FROM fleet.vehicle_data_source WHERE id = 661200 FOR UPDATE").size(), 1u);
  auto tool = startTool({"-input", dir.write("in.csv", inputText()), "-apply", "-backup-dir", backups(), "-timeout=3s"});
  FleetDb db;
  EXPECT_TRUE(waitUntil([&] { return toolWaitsIn(db, "FROM vehicle_data_source d", false); }))
      << "the apply never waited on the lock";
  const ProcessOutcome outcome = outcomeOf(tool);
  holder.exec("ROLLBACK");
  EXPECT_EQ(outcome.err, "backup data source row: " + std::string(deadlineError) + "\n");
  expectOneErrorLine(outcome, "backup data source row: ");
  // Both backups of the mileage rows were written from the locked rows.
  EXPECT_TRUE(std::filesystem::exists(backups() + "/vehicle_daily_mileage_before.csv.gz"));
  EXPECT_TRUE(std::filesystem::exists(backups() + "/vehicle_daily_mileage_source_before.csv.gz"));
  expectTablesUnchanged(db);
}

}  // namespace
}  // namespace faults
