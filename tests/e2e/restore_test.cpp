// The restore command after real applies, both programs run as an operator
// runs them: the apply's account applies, the restore's account (the two
// mileage tables, SELECT, INSERT, UPDATE and DELETE only) restores.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "fleet_db.h"
#include "input_fixture.h"
#include "run_process.h"
#include "temp_dir.h"

namespace {

const std::string importer = Z9_EXECUTABLE;
const std::string restorer = Z9_RESTORE_EXECUTABLE;

using Rows = std::vector<std::vector<std::string>>;

class Restore : public ::testing::Test {
 protected:
  void SetUp() override {
    removeFixture();
    // Columns beyond the ones the import names, of the types the import
    // never writes, so that the backup's text must carry them exactly.
    for (const char* table : {"vehicle_daily_mileage", "vehicle_daily_mileage_source"}) {
      db.exec(fmt::format("ALTER TABLE fleet.{} ADD COLUMN z_ratio DOUBLE NULL, "
                          "ADD COLUMN z_checked_at DATETIME(6) NULL, ADD COLUMN z_note TEXT NULL",
                          table));
    }
    source_ = db.rows("SELECT * FROM fleet.vehicle_data_source WHERE id = 661200");
  }

  void TearDown() override {
    removeFixture();
    for (const char* table : {"vehicle_daily_mileage", "vehicle_daily_mileage_source"}) {
      db.exec(fmt::format("ALTER TABLE fleet.{} DROP COLUMN z_ratio, DROP COLUMN z_checked_at, "
                          "DROP COLUMN z_note",
                          table));
    }
    if (source_.size() == 1) {
      const auto& v = source_[0];
      db.exec("UPDATE fleet.vehicle_data_source SET first_seen_at = NULLIF(?, 'NULL'), latest_seen_at = "
              "NULLIF(?, 'NULL'), latest_source_endpoint = NULLIF(?, 'NULL'), platform_name = NULLIF(?, 'NULL'), "
              "source_code = NULLIF(?, 'NULL'), source_kind = NULLIF(?, 'NULL'), trust_priority = ?, "
              "enabled = ?, remark = NULLIF(?, 'NULL') WHERE id = 661200",
              {v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]});
    }
  }

  void removeFixture() {
    db.exec("DELETE FROM fleet.vehicle WHERE vin LIKE 'E2ERST%'");
    db.exec("DELETE FROM fleet.vehicle_daily_mileage WHERE vin LIKE 'E2ERST%'");
    db.exec("DELETE FROM fleet.vehicle_daily_mileage_source WHERE vin LIKE 'E2ERST%'");
  }

  // Three mapped vehicles (543 pairs: more than one batch of the restore)
  // and rows the apply overrides, deselects, resets or must leave alone:
  // final rows of another source and of an earlier apply, selected and
  // deselected candidates of other sources, this import's own earlier rows,
  // another protocol, a day outside the period; texts that CSV quoting, NULL
  // markers and backslashes put to the test.
  void installFixture() {
    removeFixture();
    db.exec("INSERT INTO fleet.vehicle (vin, plate) VALUES ('E2ERST01', 'E2E-RS1'), ('E2ERST02', 'E2E-RS2'), "
            "('E2ERST03', 'E2E-RS3')");
    db.exec(R"(INSERT INTO fleet.vehicle_daily_mileage
        (vin, stat_date, protocol, source_id, daily_mileage_km, latest_total_mileage_km, updated_at,
         z_ratio, z_checked_at, z_note) VALUES
        ('E2ERST01', '2026-01-01', 'JT808', 5, 7.5, 1234.5, '2026-07-01 00:00:00',
         1234567, '2026-03-15 08:30:00.120000', '  leading, "quoted"\nnext line 里程'),
        ('E2ERST01', '2026-01-02', 'JT808', NULL, 10.5, NULL, '2026-07-01 00:00:01', 0.1, NULL, '\\N'),
        ('E2ERST01', '2026-01-03', 'GBT32960', 5, 7.5, NULL, '2026-07-01 00:00:02', NULL, NULL, NULL),
        ('E2ERST02', '2026-01-01', 'JT808', 661200, 3.25, NULL, '2026-07-15 08:00:00', -2.5e-7,
         '2026-07-15 08:00:00.000001', ''),
        ('E2ERST02', '2025-12-31', 'JT808', 661200, 4.5, NULL, '2026-07-15 08:00:00', NULL, NULL, '\\.'),
        ('E2ERST03', '2026-06-30', 'JT808', 7, 99.125, 500, '2026-07-02 10:00:00', NULL, NULL, 'late'))");
    db.exec(R"(INSERT INTO fleet.vehicle_daily_mileage_source
        (vin, stat_date, protocol, source_key, source_ip, source_endpoint, platform_name, first_total_mileage_km,
         latest_total_mileage_km, daily_mileage_km, sample_count, first_event_time, latest_event_time,
         quality_status, quality_reason, is_selected, z_ratio, z_checked_at, z_note) VALUES
        ('E2ERST01', '2026-01-01', 'JT808', 'JT808:E2ERST01@10.0.0.1', '10.0.0.1', NULL, ' gateway, "north"',
         100.5, NULL, 7.5, 3, '2026-01-01 00:00:07', NULL, 'OK', 'late fix,\nsee "ticket 7"', 1,
         1e300, '2026-01-01 00:00:07.5', 'Ünïcode, "and" commas'),
        ('E2ERST01', '2026-01-02', 'JT808', 'JT808:E2ERST01@10.0.0.1', '10.0.0.1', 'gw\\1', '',
         NULL, 200.25, 10.5, 4, NULL, '2026-01-02 23:59:58', 'OK', NULL, 2, NULL, NULL, ' \t tabbed'),
        ('E2ERST01', '2026-01-03', 'JT808', 'JT808:E2ERST01@10.0.0.2', '10.0.0.2', NULL, NULL,
         NULL, NULL, 7.5, 3, NULL, NULL, 'LOW', '\\.', 0, NULL, NULL, NULL),
        ('E2ERST01', '2026-01-01', 'GBT32960', 'GBT32960:E2ERST01@10.0.0.4', '10.0.0.4', NULL, NULL,
         NULL, NULL, 7.5, 3, NULL, NULL, 'OK', NULL, 1, NULL, NULL, NULL),
        ('E2ERST02', '2026-01-01', 'JT808', 'JT808:E2ERST02@PLATFORM:z9s_excel', 'manual-z9s-excel',
         'manual-z9s-excel', 'Z9s Excel Override', 1.5, 2.5, 3.25, 1, '2026-01-01 00:00:00', '2026-01-01 23:59:59',
         '\\N', 'an earlier import', 0, 3.5, '2026-07-15 08:00:00.5', 'earlier'),
        ('E2ERST02', '2025-12-31', 'JT808', 'JT808:E2ERST02@PLATFORM:z9s_excel', 'manual-z9s-excel',
         'manual-z9s-excel', 'Z9s Excel Override', NULL, NULL, 4.5, 1, '2025-12-31 00:00:00', '2025-12-31 23:59:59',
         'OK', 'an earlier import', 1, NULL, NULL, NULL),
        ('E2ERST03', '2026-06-30', 'JT808', 'JT808:E2ERST03@10.0.0.9', '10.0.0.9', NULL, NULL,
         NULL, NULL, 99.125, 9, NULL, NULL, 'OK', NULL, 1, NULL, NULL, NULL))");
  }

  // Every row of the fixture, every column, and the checksums of the two
  // tables as a whole.
  struct Snapshot {
    Rows finals;
    Rows candidates;
    std::string finalChecksum;
    std::string candidateChecksum;
    bool operator==(const Snapshot&) const = default;
  };

  Snapshot snapshot() {
    auto sums = db.checksums();
    return {db.rows("SELECT * FROM fleet.vehicle_daily_mileage WHERE vin LIKE 'E2ERST%' ORDER BY id"),
            db.rows("SELECT * FROM fleet.vehicle_daily_mileage_source WHERE vin LIKE 'E2ERST%' ORDER BY id"),
            sums["vehicle_daily_mileage"], sums["vehicle_daily_mileage_source"]};
  }

  std::string input(std::string_view name, std::string_view a, std::string_view b, std::string_view c) {
    return dir.write(name, std::string(inputHeader) + periodRows("E2E-RS1", a) + periodRows("E2E-RS2", b) +
                               periodRows("E2E-RS3", c));
  }

  std::string backupDir(std::string_view name) { return (dir.path() / name).string(); }

  ProcessOutcome apply(const std::string& inputPath, const std::string& backups) {
    ProcessOptions options;
    options.environment["MYSQL_DSN"] = testdb::env("TESTDB_APP_DSN");
    return runProcess(importer, {"-input", inputPath, "-apply", "-backup-dir", backups}, options);
  }

  static ProcessOutcome restore(std::vector<std::string> arguments) {
    ProcessOptions options;
    options.environment["MYSQL_DSN"] = testdb::env("TESTDB_RESTORE_DSN");
    return runProcess(restorer, arguments, options);
  }

  // An apply of `inputPath` that took its own second, so that its stamp
  // differs from an apply just before it.
  void applyInItsOwnSecond(const std::string& inputPath, const std::string& backups) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const ProcessOutcome applied = apply(inputPath, backups);
    ASSERT_EQ(applied.exitStatus, 0) << applied.err;
  }

  FleetDb db;
  TempDir dir;
  Rows source_;
};

void expectSame(const auto& after, const auto& before) {
  EXPECT_EQ(after.finals, before.finals);
  EXPECT_EQ(after.candidates, before.candidates);
  EXPECT_EQ(after.finalChecksum, before.finalChecksum);
  EXPECT_EQ(after.candidateChecksum, before.candidateChecksum);
}

TEST_F(Restore, ApplyThenRestoreGivesBothTablesBack) {
  installFixture();
  const Snapshot before = snapshot();
  const std::string backups = backupDir("backup");
  applyInItsOwnSecond(input("in.csv", "10.5", "0.25", "1"), backups);
  const Snapshot applied = snapshot();
  ASSERT_NE(applied, before);

  const ProcessOutcome dryRun = restore({"-backup-dir", backups});
  ASSERT_EQ(dryRun.exitStatus, 0) << dryRun.err;
  EXPECT_EQ(snapshot(), applied) << "the dry run changed the tables";
  // 3 × 181 pairs; final rows existed for 4 of them (one of an earlier
  // apply), the import's candidate row for one, selected other sources for 3.
  for (const char* expected :
       {"\"mode\": \"dry_run\",", "\"pairs\": 543,", "\"put_back_rows\": 4,", "\"delete_rows\": 539\n",
        "\"put_back_rows\": 1,", "\"delete_rows\": 542,", "\"reselect_rows\": 3\n",
        "\"verified_final_rows\": 0,"}) {
    EXPECT_NE(dryRun.out.find(expected), std::string::npos) << expected << " missing from\n" << dryRun.out;
  }
  EXPECT_NE(dryRun.out.find("\"backup_final\": \"" + backups + "/vehicle_daily_mileage_before.csv.gz\""),
            std::string::npos)
      << dryRun.out;

  const ProcessOutcome restored = restore({"-backup-dir", backups, "-apply"});
  ASSERT_EQ(restored.exitStatus, 0) << restored.err;
  EXPECT_NE(restored.out.find("\"mode\": \"apply\","), std::string::npos) << restored.out;
  EXPECT_NE(restored.out.find("\"verified_final_rows\": 4,"), std::string::npos) << restored.out;
  EXPECT_NE(restored.out.find("\"verified_candidate_rows\": 5\n"), std::string::npos) << restored.out;
  expectSame(snapshot(), before);
}

TEST_F(Restore, TwoAppliesUndoneNewestFirst) {
  installFixture();
  const Snapshot original = snapshot();
  const std::string first = backupDir("first");
  const std::string second = backupDir("second");
  applyInItsOwnSecond(input("a.csv", "10.5", "0.25", "1"), first);
  const Snapshot afterFirst = snapshot();
  applyInItsOwnSecond(input("b.csv", "11", "0", "2"), second);
  const Snapshot afterSecond = snapshot();

  const ProcessOutcome undoSecond = restore({"-backup-dir", second, "-apply"});
  ASSERT_EQ(undoSecond.exitStatus, 0) << undoSecond.err;
  expectSame(snapshot(), afterFirst);

  // The second apply's backups now describe the state the tables are in.
  const ProcessOutcome again = restore({"-backup-dir", second, "-apply"});
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_NE(again.err.find("that apply was restored already"), std::string::npos) << again.err;
  expectSame(snapshot(), afterFirst);

  const ProcessOutcome undoFirst = restore({"-backup-dir", first, "-apply"});
  ASSERT_EQ(undoFirst.exitStatus, 0) << undoFirst.err;
  expectSame(snapshot(), original);

  const ProcessOutcome firstAgain = restore({"-backup-dir", first, "-apply"});
  EXPECT_EQ(firstAgain.exitStatus, 1);
  EXPECT_NE(firstAgain.err.find("has source_id 5, not 661200: the apply was restored already"),
            std::string::npos)
      << firstAgain.err;
  expectSame(snapshot(), original);
  (void)afterSecond;
}

TEST_F(Restore, RefusesWhatChangedAfterTheApply) {
  struct Case {
    std::string name;
    std::string change;  // run as root after the apply
    std::string error;   // part of the error line
  };
  const std::vector<Case> cases = {
      {"a put-back column of a final row",
       "UPDATE fleet.vehicle_daily_mileage SET daily_mileage_km = 12 WHERE vin = 'E2ERST01' AND stat_date = '2026-01-01'",
       "final row (vin \"E2ERST01\", stat_date 2026-01-01): daily_mileage_km is 12.000, the apply wrote 10.500"},
      {"a column the apply never writes",
       "UPDATE fleet.vehicle_daily_mileage SET z_note = 'edited' WHERE vin = 'E2ERST01' AND stat_date = '2026-01-02'",
       "final row (vin \"E2ERST01\", stat_date 2026-01-02): z_note is \"edited\", the backup has \"\\\\N\""},
      {"a deselected candidate selected again",
       "UPDATE fleet.vehicle_daily_mileage_source SET is_selected = 1 WHERE source_key = 'JT808:E2ERST03@10.0.0.9'",
       "source_key \"JT808:E2ERST03@10.0.0.9\"): is_selected is \"1\", the apply wrote \"0\""},
      {"a candidate row added",
       "INSERT INTO fleet.vehicle_daily_mileage_source (vin, stat_date, protocol, source_key, source_ip, "
       "daily_mileage_km, sample_count, quality_status) VALUES ('E2ERST02', '2026-03-01', 'JT808', "
       "'JT808:E2ERST02@10.9.9.9', '10.9.9.9', 1, 1, 'OK')",
       "source_key \"JT808:E2ERST02@10.9.9.9\") is not in the backup: it was added after the apply"},
      {"a backed-up candidate row deleted",
       "DELETE FROM fleet.vehicle_daily_mileage_source WHERE source_key = 'JT808:E2ERST01@10.0.0.2'",
       "source_key \"JT808:E2ERST01@10.0.0.2\") of the backup is gone"},
      {"a final row stamped by a later write",
       "UPDATE fleet.vehicle_daily_mileage SET updated_at = NOW() + INTERVAL 1 DAY WHERE vin = 'E2ERST03' AND stat_date = '2026-06-30'",
       "backed-up pair (vin \"E2ERST03\", stat_date 2026-06-30) is not among the pairs of the apply"},
  };
  const std::string inputPath = input("in.csv", "10.5", "0.25", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installFixture();
    const std::string backups = backupDir(c.name);
    applyInItsOwnSecond(inputPath, backups);
    db.exec(c.change);
    const Snapshot changed = snapshot();
    for (const char* mode : {"-apply=false", "-apply"}) {
      const ProcessOutcome restored = restore({"-backup-dir", backups, mode});
      EXPECT_EQ(restored.exitStatus, 1) << mode;
      EXPECT_NE(restored.err.find(c.error), std::string::npos) << mode << ": " << restored.err;
      EXPECT_EQ(restored.out, "");
      EXPECT_EQ(std::count(restored.err.begin(), restored.err.end(), '\n'), 1) << restored.err;
      expectSame(snapshot(), changed);
    }
  }
}

TEST_F(Restore, RefusesBackupsItCannotTrust) {
  installFixture();
  const std::string backups = backupDir("backup");
  applyInItsOwnSecond(input("in.csv", "10.5", "0.25", "1"), backups);
  const Snapshot applied = snapshot();
  const std::string finalPath = backups + "/vehicle_daily_mileage_before.csv.gz";
  const std::string candidatePath = backups + "/vehicle_daily_mileage_source_before.csv.gz";
  const std::string finalText = gunzipFile(finalPath);
  const std::string candidateText = gunzipFile(candidatePath);
  std::ifstream in(finalPath, std::ios::binary);
  const std::string finalBytes((std::istreambuf_iterator<char>(in)), {});

  struct Case {
    std::string name;
    std::string finalFile;      // bytes of the final backup; empty: no file
    std::string candidateFile;  // bytes of the candidate backup
    std::string error;
  };
  const std::vector<Case> cases = {
      {"final backup missing", "", gzipBytes(candidateText), "final backup: open "},
      {"final backup cut off", finalBytes.substr(0, finalBytes.size() - 12), gzipBytes(candidateText),
       ": unexpected EOF"},
      {"final backup not gzip", finalText, gzipBytes(candidateText), ": gzip: invalid header"},
      {"a header of other columns", gzipBytes("vin,stat_date,daily_mileage_km\n"), gzipBytes(candidateText),
       "the header [vin stat_date daily_mileage_km] is not the columns of vehicle_daily_mileage"},
      {"an empty candidate backup", gzipBytes(finalText), gzipBytes(""), "candidate backup " },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string copy = backupDir("copy-" + std::to_string(&c - cases.data()));
    std::filesystem::create_directories(copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    if (!c.finalFile.empty()) {
      std::ofstream(copy + "/vehicle_daily_mileage_before.csv.gz", std::ios::binary) << c.finalFile;
    }
    std::ofstream(copy + "/vehicle_daily_mileage_source_before.csv.gz", std::ios::binary) << c.candidateFile;
    const ProcessOutcome restored = restore({"-backup-dir", copy, "-apply"});
    EXPECT_EQ(restored.exitStatus, 1);
    EXPECT_NE(restored.err.find(c.error), std::string::npos) << restored.err;
    expectSame(snapshot(), applied);
  }
}

// The backups decide what the restore writes back, so they are read only
// from a directory that no other user could have changed them in.
TEST_F(Restore, RefusesABackupDirectoryAnotherUserCouldWrite) {
  installFixture();
  const std::string backups = backupDir("backup");
  applyInItsOwnSecond(input("in.csv", "10.5", "0.25", "1"), backups);
  const Snapshot applied = snapshot();
  namespace fs = std::filesystem;

  struct Case {
    std::string name;
    std::function<std::string()> arrange;  // returns the -backup-dir to give
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"writable by others",
       [&] {
         fs::permissions(backups, fs::perms::owner_all | fs::perms::others_all);
         return backups;
       },
       "is writable by group or others"},
      {"writable by the group",
       [&] {
         fs::permissions(backups, fs::perms::owner_all | fs::perms::group_all);
         return backups;
       },
       "is writable by group or others"},
      {"owned by another user",
       [&] {
         EXPECT_EQ(::chown(backups.c_str(), 65534, static_cast<gid_t>(-1)), 0);
         return backups;
       },
       "is not owned by the running user"},
      {"a symbolic link to the backups",
       [&] {
         const std::string link = backupDir("link");
         fs::create_directory_symlink(backups, link);
         return link;
       },
       "is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string given = c.arrange();
    const ProcessOutcome restored = restore({"-backup-dir", given, "-apply"});
    EXPECT_EQ(restored.exitStatus, 1);
    EXPECT_EQ(restored.err, "backup directory " + given + ": " + c.reason + "\n");
    expectSame(snapshot(), applied);
    ASSERT_EQ(::chown(backups.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    fs::permissions(backups, fs::perms::owner_all);
  }
  // Put right again, the same backups restore.
  const ProcessOutcome restored = restore({"-backup-dir", backups, "-apply"});
  EXPECT_EQ(restored.exitStatus, 0) << restored.err;
}

TEST_F(Restore, BackupsWithoutRowsNeedTheStampWhenSeveralQualify) {
  installFixture();
  // Only the third vehicle, whose one existing row goes first: the apply
  // then creates every row it writes.
  db.exec("DELETE FROM fleet.vehicle_daily_mileage WHERE vin = 'E2ERST03'");
  db.exec("DELETE FROM fleet.vehicle_daily_mileage_source WHERE vin = 'E2ERST03'");
  const Snapshot before = snapshot();
  const std::string backups = backupDir("backup");
  applyInItsOwnSecond(dir.write("in.csv", std::string(inputHeader) + periodRows("E2E-RS3", "4")), backups);
  const auto stamp = db.rows("SELECT DATE_FORMAT(updated_at, '%Y-%m-%d %H:%i:%s') FROM fleet.vehicle_daily_mileage "
                             "WHERE vin = 'E2ERST03' LIMIT 1");
  ASSERT_EQ(stamp.size(), 1u);
  const Snapshot applied = snapshot();

  // The earlier apply's rows of the fixture carry another stamp.
  const ProcessOutcome unsure = restore({"-backup-dir", backups, "-apply"});
  EXPECT_EQ(unsure.exitStatus, 1);
  EXPECT_NE(unsure.err.find("several applies qualify; choose one with -applied-at: ["), std::string::npos)
      << unsure.err;
  EXPECT_NE(unsure.err.find(stamp[0][0] + " (181 pairs)"), std::string::npos) << unsure.err;
  expectSame(snapshot(), applied);

  const ProcessOutcome wrong = restore({"-backup-dir", backups, "-apply", "-applied-at", "2001-01-01 00:00:00"});
  EXPECT_EQ(wrong.exitStatus, 1);
  EXPECT_NE(wrong.err.find("-applied-at 2001-01-01 00:00:00: no final row of the import carries that stamp"),
            std::string::npos)
      << wrong.err;

  const ProcessOutcome chosen = restore({"-backup-dir", backups, "-apply", "-applied-at", stamp[0][0]});
  ASSERT_EQ(chosen.exitStatus, 0) << chosen.err;
  EXPECT_NE(chosen.out.find("\"delete_rows\": 181,"), std::string::npos) << chosen.out;
  expectSame(snapshot(), before);
}

TEST_F(Restore, ValueThatCannotBeKnownExactlyIsRefused) {
  installFixture();
  // NULL in a nullable text column that the apply overwrites: the backup
  // writes it as it writes the text \N.
  db.exec("UPDATE fleet.vehicle_daily_mileage_source SET source_endpoint = NULL "
          "WHERE source_key = 'JT808:E2ERST02@PLATFORM:z9s_excel' AND stat_date = '2026-01-01'");
  const std::string backups = backupDir("backup");
  applyInItsOwnSecond(input("in.csv", "10.5", "0.25", "1"), backups);
  const Snapshot applied = snapshot();
  const ProcessOutcome restored = restore({"-backup-dir", backups, "-apply"});
  EXPECT_EQ(restored.exitStatus, 1);
  EXPECT_NE(restored.err.find("candidate row (vin \"E2ERST02\", stat_date 2026-01-01, source_key "
                              "\"JT808:E2ERST02@PLATFORM:z9s_excel\") cannot be put back exactly: "
                              "source_endpoint holds \\N"),
            std::string::npos)
      << restored.err;
  expectSame(snapshot(), applied);
}

TEST_F(Restore, VerificationCatchesAWriteThatDidNotLand) {
  installFixture();
  const std::string backups = backupDir("backup");
  applyInItsOwnSecond(input("in.csv", "10.5", "0.25", "1"), backups);
  const Snapshot applied = snapshot();
  // A trigger that rewrites a column the restore leaves alone: the restored
  // row no longer reads as its backup.
  db.exec("CREATE TRIGGER fleet.z9_restore_tamper BEFORE UPDATE ON fleet.vehicle_daily_mileage "
          "FOR EACH ROW SET NEW.z_note = 'tampered'");
  const ProcessOutcome restored = restore({"-backup-dir", backups, "-apply"});
  db.exec("DROP TRIGGER fleet.z9_restore_tamper");
  EXPECT_EQ(restored.exitStatus, 1);
  EXPECT_NE(restored.err.find("verification failed before commit: final row (vin \"E2ERST01\", "
                              "stat_date 2026-01-01) does not read as its backup"),
            std::string::npos)
      << restored.err;
  expectSame(snapshot(), applied);
}

// A root session holds a lock on a candidate row of the restore's second
// batch, so the restore has written its first batch when it meets the lock.
class RestoreUnderLock : public Restore {
 protected:
  void lockLastPair() {
    db.exec("START TRANSACTION");
    const auto locked = db.rows("SELECT id FROM fleet.vehicle_daily_mileage_source WHERE vin = 'E2ERST03' "
                                "AND stat_date = '2026-06-30' AND source_key LIKE '%z9s_excel' FOR UPDATE");
    ASSERT_EQ(locked.size(), 1u);
  }
  void release() { db.exec("ROLLBACK"); }
};

TEST_F(RestoreUnderLock, DeadlineChangesNothing) {
  installFixture();
  const std::string backups = backupDir("backup");
  applyInItsOwnSecond(input("in.csv", "10.5", "0.25", "1"), backups);
  const Snapshot applied = snapshot();
  lockLastPair();
  const ProcessOutcome restored = restore({"-backup-dir", backups, "-apply", "-timeout", "3s"});
  release();
  EXPECT_EQ(restored.exitStatus, 1);
  EXPECT_EQ(restored.err, "context deadline exceeded\n");
  expectSame(snapshot(), applied);
}

TEST_F(RestoreUnderLock, KilledSessionChangesNothing) {
  installFixture();
  const std::string backups = backupDir("backup");
  applyInItsOwnSecond(input("in.csv", "10.5", "0.25", "1"), backups);
  const Snapshot applied = snapshot();
  lockLastPair();
  auto running = std::async(std::launch::async, [&] { return restore({"-backup-dir", backups, "-apply"}); });
  // The restore's session, once it waits for the lock with a batch written.
  std::string session;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (session.empty() && std::chrono::steady_clock::now() < giveUp) {
    const auto found = db.rows("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = 'z9restore' "
                               "AND INFO LIKE 'SELECT c.*%FOR UPDATE'");
    if (!found.empty()) session = found[0][0];
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(session.empty()) << "the restore never waited for the lock";
  db.exec("KILL " + session);
  const ProcessOutcome restored = running.get();
  release();
  EXPECT_EQ(restored.exitStatus, 1);
  EXPECT_NE(restored.err, "");
  expectSame(snapshot(), applied);
}

TEST_F(Restore, AccountOfTheImportCannotRestore) {
  installFixture();
  const std::string backups = backupDir("backup");
  applyInItsOwnSecond(input("in.csv", "10.5", "0.25", "1"), backups);
  const Snapshot applied = snapshot();
  ProcessOptions options;
  options.environment["MYSQL_DSN"] = testdb::env("TESTDB_APP_DSN");
  const ProcessOutcome restored = runProcess(restorer, {"-backup-dir", backups, "-apply"}, options);
  EXPECT_EQ(restored.exitStatus, 1);
  EXPECT_NE(restored.err.find("DELETE command denied"), std::string::npos) << restored.err;
  expectSame(snapshot(), applied);
}

}  // namespace
