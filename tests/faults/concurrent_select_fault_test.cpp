// Another source's candidate selected by a concurrent session while the
// apply transaction is open: the verification inside the transaction counts
// it, and the import rolls back.

#include "fault_harness.h"

namespace faults {
namespace {

class ConcurrentSelect : public FaultTest {};

// The apply is held on the source row inside its transaction, the staged
// pairs' rows locked and read for its set. The other session meanwhile
// cannot select a candidate the set holds (the apply has it locked), but
// adds a selected candidate of another source to a staged pair and commits:
// no lock covers a new key under READ COMMITTED. The deselect clears only
// the rows the set holds, so the new row stays selected and the
// verification inside the transaction counts it.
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
  EXPECT_TRUE(waitUntil([&] { return toolWaitsIn(db, "FROM vehicle_data_source d", false); }))
      << "the apply never waited on the lock";
  FleetDb other;
  other.exec("SET SESSION innodb_lock_wait_timeout = 1");
  const Status reselected = other.tryExec("UPDATE fleet.vehicle_daily_mileage_source SET is_selected = 1 WHERE id = " +
                                          id[0][0]);
  ASSERT_FALSE(reselected) << "a row of the set changed under the apply";
  EXPECT_EQ(reselected.error().text, "Error 1205 (HY000): Lock wait timeout exceeded; try restarting transaction");
  other.exec(R"(INSERT INTO fleet.vehicle_daily_mileage_source
      (vin, stat_date, protocol, source_key, source_ip, daily_mileage_km, sample_count, quality_status, is_selected)
      VALUES ('FLTVIN03', '2026-04-01', 'JT808', 'JT808:FLTVIN03@10.0.0.8', '10.0.0.8', 3.5, 1, 'OK', 1))");
  holder.exec("ROLLBACK");

  const ProcessOutcome outcome = outcomeOf(tool);
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "verification failed before commit: stage=1086 final=1086 candidates=1086 other_selected=1\n");

  // The concurrent row is the only change; taken away, every table is as
  // before.
  EXPECT_EQ(db.rows("SELECT is_selected FROM fleet.vehicle_daily_mileage_source WHERE source_key LIKE 'JT808:FLTVIN0_@10.0.0._' "
                    "ORDER BY vin, source_key"),
            (std::vector<std::vector<std::string>>{{"1"}, {"1"}, {"1"}, {"0"}}));
  db.exec("DELETE FROM fleet.vehicle_daily_mileage_source WHERE source_key = 'JT808:FLTVIN03@10.0.0.8'");
  expectTablesUnchanged(db);
}

}  // namespace
}  // namespace faults
