// Other sessions writing while the apply holds the staged pairs' rows: the
// importer run as an operator runs it, a second session holding the import's
// data-source row so that the apply waits inside its transaction, with its
// locks taken and its backup set partly written, and a third session
// writing then. A write to a locked row waits; a row that appears in a
// staged pair makes the apply roll back, naming the pair; writes elsewhere
// go ahead at once. Both mileage tables and the data-source row are
// compared in full before and after.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "restore_fixture.h"

namespace {

using namespace restore_test;

// Waits until a session of `user` runs a statement that matches `pattern`
// (LIKE); false when none does within 30 seconds.
bool waitsIn(FleetDb& db, const std::string& user, const std::string& pattern) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < giveUp) {
    if (!db.rows("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = '" + user + "' AND INFO LIKE '" +
                 pattern + "'")
             .empty()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// After the fixture: texts in the data-source row (so that the restore puts
// it back whole), amid enough rows of other vehicles that the server reaches
// the staged pairs' rows through the tables' keys, as on a real fleet,
// instead of scanning the few rows a test holds.
void amidAFleet(FleetDb& db) {
  db.exec("UPDATE fleet.vehicle_data_source SET latest_source_endpoint = 'old-endpoint', platform_name = 'old', "
          "source_code = 'old', source_kind = 'OLD', remark = 'before' WHERE id = 661200");
  if (db.rows("SELECT 1 FROM fleet.vehicle_daily_mileage WHERE vin LIKE 'E2EPAD%' LIMIT 1").empty()) {
    for (int vehicle = 0; vehicle < 40; ++vehicle) {
      const std::string vin = "E2EPAD" + std::to_string(1000 + vehicle);
      db.exec("INSERT INTO fleet.vehicle_daily_mileage (vin, stat_date, protocol, source_id, daily_mileage_km, "
              "updated_at) SELECT '" + vin + "', '2026-01-01' + INTERVAL seq DAY, 'JT808', 5, 1, "
              "'2026-07-01 00:00:00' FROM seq_0_to_180");
      db.exec("INSERT INTO fleet.vehicle_daily_mileage_source (vin, stat_date, protocol, source_key, source_ip, "
              "daily_mileage_km, sample_count, quality_status, is_selected) SELECT '" + vin + "', '2026-01-01' + "
              "INTERVAL seq DAY, 'JT808', 'JT808:" + vin + "@10.0.0.1', '10.0.0.1', 1, 1, 'OK', 1 FROM seq_0_to_180");
    }
    db.exec("ANALYZE TABLE fleet.vehicle_daily_mileage, fleet.vehicle_daily_mileage_source");
  }
}

void removeTheFleet(FleetDb& db) {
  db.exec("DELETE FROM fleet.vehicle_daily_mileage WHERE vin LIKE 'E2EPAD%'");
  db.exec("DELETE FROM fleet.vehicle_daily_mileage_source WHERE vin LIKE 'E2EPAD%'");
}

// The apply's locking read of the data-source row, which it makes after
// those of the mileage rows.
const std::string applyWaitsOnSource = "SELECT d.* FROM vehicle_data_source d%FOR UPDATE";

struct WriterCase {
  std::string name;
  // Sent by the third session while the apply waits.
  std::string write;
  // Whether the write must wait for the apply's locks: it is then given up
  // after a second.
  bool writeWaits = false;
  int exitStatus = 0;
  std::string err;
  // Takes the third session's row away again, so that the tables can be
  // compared with the snapshot before it.
  std::string undo;
};

void PrintTo(const WriterCase& c, std::ostream* out) { *out << c.name; }

class ConcurrentWriters : public RestoreFixture, public ::testing::WithParamInterface<WriterCase> {
 protected:
  void TearDown() override {
    removeTheFleet(db);
    RestoreFixture::TearDown();
  }
};

TEST_P(ConcurrentWriters, ApplyChangesOnlyWhatItsSetHolds) {
  const WriterCase& c = GetParam();
  installFixture();
  amidAFleet(db);
  const Snapshot before = snapshot();
  const std::string backups = backupDir("backup");

  FleetDb holder;
  holder.exec("START TRANSACTION");
  ASSERT_EQ(holder.rows("SELECT id FROM fleet.vehicle_data_source WHERE id = 661200 FOR UPDATE").size(), 1u);
  auto running = std::async(std::launch::async,
                            [&] { return apply(input("in.csv", "10.5", "0.25", "1"), backups); });
  const bool waiting = waitsIn(db, "z9app", applyWaitsOnSource);

  FleetDb writer;
  writer.exec("SET SESSION innodb_lock_wait_timeout = 1");
  const Status written = writer.tryExec(c.write);
  holder.exec("ROLLBACK");
  const ProcessOutcome applied = running.get();
  ASSERT_TRUE(waiting) << "the apply never waited for the data-source row";

  if (c.writeWaits) {
    ASSERT_FALSE(written) << "the write went through a row the apply had locked";
    EXPECT_EQ(written.error().text, "Error 1205 (HY000): Lock wait timeout exceeded; try restarting transaction");
  } else {
    EXPECT_TRUE(written) << "the write waited for the apply: " << written.error().text;
  }
  EXPECT_EQ(applied.exitStatus, c.exitStatus) << applied.err;
  EXPECT_EQ(applied.err, c.err);

  if (c.exitStatus == 0) {
    // The set holds every row the apply changed: restoring it gives back
    // the tables as they were, the third session's row still in place.
    const ProcessOutcome restored = restore({"-backup-dir", backups, "-apply"});
    EXPECT_EQ(restored.exitStatus, 0) << restored.err;
  }
  if (!c.undo.empty()) db.exec(c.undo);
  expectSame(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    , ConcurrentWriters,
    ::testing::Values(
        WriterCase{.name = "FinalRowInsertedIntoAStagedPair",
                   .write = "INSERT INTO fleet.vehicle_daily_mileage (vin, stat_date, protocol, source_id, "
                            "daily_mileage_km, updated_at) VALUES ('E2ERST01', '2026-01-04', 'JT808', 9, 4.5, "
                            "'2026-07-20 00:00:00')",
                   .exitStatus = 1,
                   .err = "upsert final mileage: VIN \"E2ERST01\" on 2026-01-04 has a final row the backup set "
                          "does not hold: Error 1062 (23000): Duplicate entry 'E2ERST01-2026-01-04-JT808' for key "
                          "'uk_vehicle_daily_mileage'\n",
                   .undo = "DELETE FROM fleet.vehicle_daily_mileage WHERE vin = 'E2ERST01' AND stat_date = "
                           "'2026-01-04'"},
        WriterCase{.name = "ImportRowInsertedIntoAStagedPair",
                   .write = "INSERT INTO fleet.vehicle_daily_mileage_source (vin, stat_date, protocol, source_key, "
                            "source_ip, daily_mileage_km, sample_count, quality_status, is_selected) VALUES "
                            "('E2ERST02', '2026-03-01', 'JT808', 'JT808:E2ERST02@PLATFORM:z9s_excel', "
                            "'manual-z9s-excel', 8.5, 1, 'OK', 1)",
                   .exitStatus = 1,
                   .err = "upsert Z9 candidates: VIN \"E2ERST02\" on 2026-03-01 has a candidate row of the import "
                          "the backup set does not hold: Error 1062 (23000): Duplicate entry "
                          "'E2ERST02-2026-03-01-JT808:E2ERST02@PLATFORM:z9s_excel' for key "
                          "'uk_vehicle_daily_mileage_source'\n",
                   .undo = "DELETE FROM fleet.vehicle_daily_mileage_source WHERE vin = 'E2ERST02' AND stat_date = "
                           "'2026-03-01'"},
        WriterCase{.name = "OtherSourceSelectedInAStagedPair",
                   .write = "INSERT INTO fleet.vehicle_daily_mileage_source (vin, stat_date, protocol, source_key, "
                            "source_ip, daily_mileage_km, sample_count, quality_status, is_selected) VALUES "
                            "('E2ERST03', '2026-02-01', 'JT808', 'JT808:E2ERST03@10.0.0.7', '10.0.0.7', 8.5, 1, "
                            "'OK', 1)",
                   .exitStatus = 1,
                   .err = "verification failed before commit: stage=543 final=543 candidates=543 "
                          "other_selected=1\n",
                   .undo = "DELETE FROM fleet.vehicle_daily_mileage_source WHERE vin = 'E2ERST03' AND stat_date = "
                           "'2026-02-01'"},
        WriterCase{.name = "LockedFinalRowChanged",
                   .write = "UPDATE fleet.vehicle_daily_mileage SET daily_mileage_km = 1 WHERE vin = 'E2ERST01' "
                            "AND stat_date = '2026-01-01' AND protocol = 'JT808'",
                   .writeWaits = true,
                   .err = "",
                   .undo = ""},
        WriterCase{.name = "LockedCandidateRowDeleted",
                   .write = "DELETE FROM fleet.vehicle_daily_mileage_source WHERE source_key = "
                            "'JT808:E2ERST01@10.0.0.2'",
                   .writeWaits = true,
                   .err = "",
                   .undo = ""},
        // Beside the staged days in both keys' order: no gap is locked.
        WriterCase{.name = "PairsNotStagedWriteAtOnce",
                   .write = "INSERT INTO fleet.vehicle_daily_mileage (vin, stat_date, protocol, source_id, "
                            "daily_mileage_km, updated_at) VALUES ('E2ERST01', '2025-12-30', 'JT808', 9, 4.5, "
                            "'2026-07-20 00:00:00'), ('E2ERST01', '2026-07-01', 'JT808', 9, 4.5, "
                            "'2026-07-20 00:00:00')",
                   .err = "",
                   .undo = "DELETE FROM fleet.vehicle_daily_mileage WHERE vin = 'E2ERST01' AND stat_date IN "
                           "('2025-12-30', '2026-07-01')"},
        WriterCase{.name = "RowOfAPairNotStagedChangesAtOnce",
                   .write = "UPDATE fleet.vehicle_daily_mileage_source SET sample_count = 5 WHERE vin = "
                            "'E2ERST02' AND stat_date = '2025-12-31'",
                   .err = "",
                   .undo = "UPDATE fleet.vehicle_daily_mileage_source SET sample_count = 1 WHERE vin = "
                           "'E2ERST02' AND stat_date = '2025-12-31'"}),
    [](const ::testing::TestParamInfo<WriterCase>& info) { return info.param.name; });

}  // namespace

namespace {

using namespace restore_test;

// The restore against other sessions and against rows beside the backups:
// each case applies the fixture, does something a restore must not undo
// unseen, and the restore then either gives back the tables as they were
// before the apply, or refuses with one line and changes nothing.
class RestoreMeetsOthers : public RestoreFixture {
 protected:
  void TearDown() override {
    db.exec("DROP TABLE IF EXISTS fleet.vehicle_daily_mileage_note");
    db.exec("SET GLOBAL innodb_lock_wait_timeout = DEFAULT");
    removeTheFleet(db);
    RestoreFixture::TearDown();
  }

  std::string applied(const std::string& backups) {
    const ProcessOutcome outcome = apply(input("in.csv", "10.5", "0.25", "1"), backups);
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
    return backups;
  }

  // The rows of the table that references the final rows, if there is one.
  TableRows notes() {
    if (db.rows("SHOW TABLES FROM fleet LIKE 'vehicle_daily_mileage_note'").empty()) return {};
    return db.rows("SELECT * FROM fleet.vehicle_daily_mileage_note ORDER BY id");
  }
};

// A column the apply does not assign, changed on a row the apply created:
// the row is not deleted unseen, in the dry run or the restore.
TEST_F(RestoreMeetsOthers, ColumnChangedOnACreatedRowRefuses) {
  struct Case {
    std::string name;
    std::string change;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"final row",
       "UPDATE fleet.vehicle_daily_mileage SET z_note = 'reviewed' WHERE vin = 'E2ERST01' AND stat_date = "
       "'2026-01-04'",
       "final row (vin \"E2ERST01\", stat_date 2026-01-04): z_note is \"reviewed\", the apply's insert left "
       "\"NULL\": it changed after the apply\n"},
      {"the import's candidate row",
       "UPDATE fleet.vehicle_daily_mileage_source SET z_ratio = 0.5 WHERE vin = 'E2ERST03' AND stat_date = "
       "'2026-02-01'",
       "candidate row (vin \"E2ERST03\", stat_date 2026-02-01, source_key "
       "\"JT808:E2ERST03@PLATFORM:z9s_excel\"): z_ratio is \"0.5\", the apply's insert left \"NULL\": it "
       "changed after the apply\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installFixture();
    amidAFleet(db);
    const std::string backups = applied(backupDir("backup-" + std::to_string(&c - cases.data())));
    db.exec(c.change);
    const Snapshot changed = snapshot();
    for (const bool write : {false, true}) {
      std::vector<std::string> arguments = {"-backup-dir", backups};
      if (write) arguments.push_back("-apply");
      const ProcessOutcome restored = restore(arguments);
      EXPECT_EQ(restored.exitStatus, 1) << restored.out;
      EXPECT_EQ(restored.err, c.err);
      expectSame(snapshot(), changed);
    }
  }
}

// A child row references a final row the apply created, with ON DELETE
// CASCADE: the dry run names it and the restore refuses rather than delete
// the child with it.
TEST_F(RestoreMeetsOthers, CreatedRowReferencedByAChildRefuses) {
  installFixture();
  amidAFleet(db);
  db.exec("CREATE TABLE fleet.vehicle_daily_mileage_note (id bigint NOT NULL AUTO_INCREMENT PRIMARY KEY, "
          "final_id bigint NOT NULL, note varchar(64) NOT NULL, CONSTRAINT fk_note_final FOREIGN KEY (final_id) "
          "REFERENCES fleet.vehicle_daily_mileage (id) ON DELETE CASCADE) ENGINE=InnoDB");
  db.exec("GRANT SELECT ON fleet.vehicle_daily_mileage_note TO '" + testdb::env("TESTDB_RESTORE_USER") + "'@'%'");
  const std::string backups = applied(backupDir("backup"));
  db.exec("INSERT INTO fleet.vehicle_daily_mileage_note (final_id, note) SELECT id, 'checked' FROM "
          "fleet.vehicle_daily_mileage WHERE vin = 'E2ERST02' AND stat_date = '2026-05-05'");
  const Snapshot before = snapshot();
  const TableRows notesBefore = notes();
  ASSERT_EQ(notesBefore.size(), 1u);
  for (const bool write : {false, true}) {
    std::vector<std::string> arguments = {"-backup-dir", backups};
    if (write) arguments.push_back("-apply");
    const ProcessOutcome restored = restore(arguments);
    EXPECT_EQ(restored.exitStatus, 1) << restored.out;
    EXPECT_EQ(restored.err,
              "final row (vin \"E2ERST02\", stat_date 2026-05-05) is referenced by a row of "
              "fleet.vehicle_daily_mileage_note (foreign key fk_note_final): the restore would delete it, which "
              "the apply created\n");
    expectSame(snapshot(), before);
    EXPECT_EQ(notes(), notesBefore);
  }
  db.exec("REVOKE SELECT ON fleet.vehicle_daily_mileage_note FROM '" + testdb::env("TESTDB_RESTORE_USER") + "'@'%'");
}

// Another source's selected candidate joins a pair while the restore waits
// for the data-source row, its checks done: the restore finds it after its
// writes and commits nothing.
TEST_F(RestoreMeetsOthers, RowAddedWhileTheRestoreWaitsRefuses) {
  installFixture();
  amidAFleet(db);
  const std::string backups = applied(backupDir("backup"));
  const Snapshot afterApply = snapshot();

  FleetDb holder;
  holder.exec("START TRANSACTION");
  ASSERT_EQ(holder.rows("SELECT id FROM fleet.vehicle_data_source WHERE id = 661200 FOR UPDATE").size(), 1u);
  auto running = std::async(std::launch::async, [&] { return restore({"-backup-dir", backups, "-apply"}); });
  const bool waiting = waitsIn(db, "z9restore", "%vehicle_data_source%FOR UPDATE");
  FleetDb writer;
  writer.exec("SET SESSION innodb_lock_wait_timeout = 1");
  const Status written = writer.tryExec(
      "INSERT INTO fleet.vehicle_daily_mileage_source (vin, stat_date, protocol, source_key, source_ip, "
      "daily_mileage_km, sample_count, quality_status, is_selected) VALUES ('E2ERST03', '2026-02-01', 'JT808', "
      "'JT808:E2ERST03@10.0.0.7', '10.0.0.7', 8.5, 1, 'OK', 1)");
  holder.exec("ROLLBACK");
  const ProcessOutcome restored = running.get();
  ASSERT_TRUE(waiting) << "the restore never waited for the data-source row";
  EXPECT_TRUE(written) << "the insert waited for the restore: " << written.error().text;

  EXPECT_EQ(restored.exitStatus, 1) << restored.out;
  EXPECT_EQ(restored.err,
            "verification failed before commit: candidate row (vin \"E2ERST03\", stat_date 2026-02-01, source_key "
            "\"JT808:E2ERST03@10.0.0.7\") is not in the backup: it was added after the apply\n");
  db.exec("DELETE FROM fleet.vehicle_daily_mileage_source WHERE source_key = 'JT808:E2ERST03@10.0.0.7'");
  expectSame(snapshot(), afterApply);
}

// A lock wait timeout in the restore's locking reads, which the server
// reports while the rows stream: its text after the step's name, where the
// line was empty before, and nothing changed.
TEST_F(RestoreMeetsOthers, LockWaitTimeoutShowsTheServersText) {
  installFixture();
  amidAFleet(db);
  const std::string backups = applied(backupDir("backup"));
  const Snapshot afterApply = snapshot();
  db.exec("SET GLOBAL innodb_lock_wait_timeout = 1");
  FleetDb holder;
  holder.exec("START TRANSACTION");
  ASSERT_EQ(holder.rows("SELECT id FROM fleet.vehicle_daily_mileage WHERE vin = 'E2ERST03' AND stat_date = "
                        "'2026-06-30' FOR UPDATE")
                .size(),
            1u);
  const ProcessOutcome restored = restore({"-backup-dir", backups, "-apply"});
  holder.exec("ROLLBACK");
  EXPECT_EQ(restored.exitStatus, 1) << restored.out;
  EXPECT_EQ(restored.err,
            "checking the pairs: Error 1205 (HY000): Lock wait timeout exceeded; try restarting transaction\n");
  expectSame(snapshot(), afterApply);
}

// An apply over the same pairs while the restore of an earlier one runs
// waits for the restore's locks, and its set then holds the restored rows:
// restoring it gives back the tables as they were before either.
TEST_F(RestoreMeetsOthers, ApplyDuringARestoreBacksUpTheRestoredRows) {
  installFixture();
  amidAFleet(db);
  const Snapshot before = snapshot();
  const std::string first = applied(backupDir("first"));

  FleetDb holder;
  holder.exec("START TRANSACTION");
  ASSERT_EQ(holder.rows("SELECT id FROM fleet.vehicle_data_source WHERE id = 661200 FOR UPDATE").size(), 1u);
  auto restoring = std::async(std::launch::async, [&] { return restore({"-backup-dir", first, "-apply"}); });
  const bool restoreWaits = waitsIn(db, "z9restore", "%vehicle_data_source%FOR UPDATE");
  const std::string second = backupDir("second");
  auto applying = std::async(std::launch::async,
                             [&] { return apply(input("in2.csv", "11.5", "0.5", "2"), second); });
  const bool applyWaits = waitsIn(db, "z9app", "INSERT INTO tmp_z9_apply_held%");
  holder.exec("ROLLBACK");
  const ProcessOutcome restored = restoring.get();
  const ProcessOutcome appliedAgain = applying.get();
  ASSERT_TRUE(restoreWaits) << "the restore never waited for the data-source row";
  ASSERT_TRUE(applyWaits) << "the apply never waited for the restore's locks";
  ASSERT_EQ(restored.exitStatus, 0) << restored.err;
  ASSERT_EQ(appliedAgain.exitStatus, 0) << appliedAgain.err;

  const ProcessOutcome undone = restore({"-backup-dir", second, "-apply"});
  EXPECT_EQ(undone.exitStatus, 0) << undone.err;
  expectSame(snapshot(), before);
}

}  // namespace
