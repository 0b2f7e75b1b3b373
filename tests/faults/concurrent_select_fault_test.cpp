// Another source's candidate selected by a concurrent session while the
// apply transaction is open: the verification inside the transaction counts
// it, and the import rolls back.

#include "fault_harness.h"

namespace faults {
namespace {

class ConcurrentSelect : public FaultTest {};

// The apply is held on the source row after its deselect; the other session
// meanwhile selects an unselected candidate of another source for a staged
// pair and commits, then lets the apply go on to its verification. The
// row's source key sorts before the import's own for that pair, so no lock
// of the apply covers it under READ COMMITTED: the deselect let go of it as
// it did not match, and the upsert's duplicate checks look only at keys
// from the import's own on.
TEST_F(ConcurrentSelect, VerificationRollsBackTheApply) {
  FleetDb db;
  db.exec(R"(INSERT INTO fleet.vehicle_daily_mileage_source
      (vin, stat_date, protocol, source_key, source_ip, daily_mileage_km, sample_count, quality_status, is_selected)
      VALUES ('FLTVIN03', '2026-04-01', 'JT808', 'JT808:FLTVIN03@10.0.0.9', '10.0.0.9', 3.5, 1, 'OK', 0))");
  const auto id = db.rows("SELECT id FROM fleet.vehicle_daily_mileage_source WHERE source_key = 'JT808:FLTVIN03@10.0.0.9'");
  ASSERT_EQ(id.size(), 1u);
  before_ = db.checksums();

  FleetDb holder;
  holder.exec("BEGIN");
  EXPECT_EQ(holder.rows("SELECT id FROM fleet.vehicle_data_source WHERE id = 661200 FOR UPDATE").size(), 1u);
  const std::string backups = (dir.path() / "backups").string();
  auto tool = startTool({"-input", dir.write("in.csv", inputText()), "-apply", "-backup-dir", backups});
  EXPECT_TRUE(waitUntil([&] { return toolWaitsIn(db, "UPDATE vehicle_data_source", false); }))
      << "the apply never waited on the lock";
  FleetDb other;
  other.exec("SET SESSION innodb_lock_wait_timeout = 10");
  other.exec("UPDATE fleet.vehicle_daily_mileage_source SET is_selected = 1 WHERE id = ?", {id[0][0]});
  holder.exec("ROLLBACK");

  const ProcessOutcome outcome = outcomeOf(tool);
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "verification failed before commit: stage=1086 final=1086 candidates=1086 other_selected=1\n");

  // The concurrent change is the only one; undone, every table is as before.
  EXPECT_EQ(db.rows("SELECT is_selected FROM fleet.vehicle_daily_mileage_source WHERE source_key LIKE 'JT808:FLTVIN0_@10.0.0._' "
                    "ORDER BY vin"),
            (std::vector<std::vector<std::string>>{{"1"}, {"1"}, {"1"}}));
  db.exec("UPDATE fleet.vehicle_daily_mileage_source SET is_selected = 0 WHERE id = ?", {id[0][0]});
  expectTablesUnchanged(db);
}

}  // namespace
}  // namespace faults
