// Another source's candidate selected by a concurrent session while the
// apply transaction is open: the verification inside the transaction counts
// it, and the import rolls back.

#include "fault_harness.h"

namespace faults {
namespace {

class ConcurrentSelect : public FaultTest {};

// The apply is held on the source row after its deselect; the other session
// commits a selected candidate for a staged pair meanwhile (a new key, which
// no lock of the apply covers under READ COMMITTED) and then lets the apply
// go on to its verification.
TEST_F(ConcurrentSelect, VerificationRollsBackTheApply) {
  FleetDb holder;
  holder.exec("BEGIN");
  EXPECT_EQ(holder.rows("SELECT id FROM fleet.vehicle_data_source WHERE id = 661200 FOR UPDATE").size(), 1u);
  const std::string backups = (dir.path() / "backups").string();
  auto tool = startTool({"-input", dir.write("in.csv", inputText()), "-apply", "-backup-dir", backups});
  FleetDb db;
  EXPECT_TRUE(waitUntil([&] { return toolWaitsIn(db, "UPDATE vehicle_data_source", false); }))
      << "the apply never waited on the lock";
  FleetDb other;
  other.exec("SET SESSION innodb_lock_wait_timeout = 10");
  other.exec(R"(INSERT INTO fleet.vehicle_daily_mileage_source
      (vin, stat_date, protocol, source_key, source_ip, daily_mileage_km, sample_count, quality_status, is_selected)
      VALUES ('FLTVIN03', '2026-04-01', 'JT808', 'JT808:FLTVIN03@10.0.0.9', '10.0.0.9', 3.5, 1, 'OK', 1))");
  holder.exec("ROLLBACK");

  const ProcessOutcome outcome = outcomeOf(tool);
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "verification failed before commit: stage=1086 final=1086 candidates=1086 other_selected=1\n");

  // The concurrent row is the only change; without it every table is as before.
  EXPECT_EQ(db.rows("SELECT is_selected FROM fleet.vehicle_daily_mileage_source WHERE source_key LIKE 'JT808:FLTVIN0_@10.0.0._' "
                    "ORDER BY vin"),
            (std::vector<std::vector<std::string>>{{"1"}, {"1"}, {"1"}}));
  db.exec("DELETE FROM fleet.vehicle_daily_mileage_source WHERE source_key = 'JT808:FLTVIN03@10.0.0.9'");
  expectTablesUnchanged(db);
}

}  // namespace
}  // namespace faults
