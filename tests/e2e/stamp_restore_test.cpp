// The restore of backups written without a manifest, by their apply's
// stamp (-without-manifest): the backups of a version before backup sets,
// made here by removing a set's other files after each apply.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "restore_fixture.h"

namespace {

using namespace restore_test;

// Drives the importer and the restorer as separate processes against a real database and checks
// that a stamp-based restore either gives the tables back or refuses and leaves them alone. The
// tests share one course: install the fixture rows, take a snapshot, apply an input file, restore,
// then compare a new snapshot with an earlier one. Exit status 0 stands for a restore or dry run
// that went through, 1 for a refusal whose error text is checked. The helpers here hide the base
// fixture's of the same name, so calls in these tests get a reduced backup directory and the extra
// flag without asking.
class RestoreWithoutManifest : public RestoreFixture {
 protected:
  // The apply has to finish before the directory is reduced, since the files to remove come from
  // it. The qualified call is needed: without it the method would call itself.
  void applyInItsOwnSecond(const std::string& inputPath, const std::string& backups) {
    RestoreFixture::applyInItsOwnSecond(inputPath, backups);
    keepOnlyTheBackups(backups);
  }

  // The arguments are taken by value so that the flag can be put in front of the caller's list. A
  // test that starts the restorer by any other way has to give -without-manifest itself.
  static ProcessOutcome restore(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "-without-manifest");
    return RestoreFixture::restore(std::move(arguments));
  }
};

// The stamp-based method never touches the data-source row.
void expectSameTables(const Snapshot& after, const Snapshot& before) { expectSame(after, before, false); }

// Runs the dry run first and the real restore second on the same backups, so the counts that are
// announced and the rows that are verified belong to one and the same apply.
TEST_F(RestoreWithoutManifest, ApplyThenRestoreGivesBothTablesBack) {
  installFixture();
  const Snapshot before = snapshot();
  const std::string backups = backupDir("backup");
  applyInItsOwnSecond(input("in.csv", "10.5", "0.25", "1"), backups);
  const Snapshot applied = snapshot();
  // Had the apply changed nothing, the last comparison with the first snapshot would pass even if
  // the restore did no work.
  ASSERT_NE(applied, before);

  const ProcessOutcome dryRun = restore({"-backup-dir", backups});
  ASSERT_EQ(dryRun.exitStatus, 0) << dryRun.err;
  // Without -apply the restorer only reports. This compares whole snapshots, the data-source row
  // included, which is stricter than expectSameTables.
  EXPECT_EQ(snapshot(), applied) << "the dry run changed the tables";
  // 3 × 181 pairs; final rows existed for 4 of them (one of an earlier
  // apply), the import's candidate row for one, selected other sources for 3.
  for (const char* expected :
       {"\"mode\": \"dry_run\",", "\"pairs\": 543,", "\"put_back_rows\": 4,", "\"delete_rows\": 539\n",
        "\"put_back_rows\": 1,", "\"delete_rows\": 542,", "\"reselect_rows\": 3\n",
        "\"verified_final_rows\": 0,"}) {
    // The search runs over the whole output, so the comma or newline that ends a piece matters: it
    // keeps "put_back_rows": 4 from matching 40. The counts add up per table: 4 + 539 = 543 final
    // rows, and 1 + 542 = 543 candidate rows.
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
  expectSameTables(snapshot(), before);
}

// Each restore must land exactly on the state before its own apply: undoing the second gives the
// tables as the first left them, and undoing the first gives the original. Repeating either one
// must fail and change nothing.
TEST_F(RestoreWithoutManifest, TwoAppliesUndoneNewestFirst) {
  installFixture();
  const Snapshot original = snapshot();
  const std::string first = backupDir("first");
  const std::string second = backupDir("second");
  applyInItsOwnSecond(input("a.csv", "10.5", "0.25", "1"), first);
  const Snapshot afterFirst = snapshot();
  applyInItsOwnSecond(input("b.csv", "11", "0", "2"), second);
  // The two inputs differ in their values for this reason: with equal states before and after the
  // second apply, undoing it would prove nothing.
  ASSERT_NE(snapshot(), afterFirst) << "the second apply changed nothing to undo";

  const ProcessOutcome undoSecond = restore({"-backup-dir", second, "-apply"});
  ASSERT_EQ(undoSecond.exitStatus, 0) << undoSecond.err;
  expectSameTables(snapshot(), afterFirst);

  // The second apply's backups now describe the state the tables are in.
  const ProcessOutcome again = restore({"-backup-dir", second, "-apply"});
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_NE(again.err.find("that apply was restored already"), std::string::npos) << again.err;
  expectSameTables(snapshot(), afterFirst);

  const ProcessOutcome undoFirst = restore({"-backup-dir", first, "-apply"});
  ASSERT_EQ(undoFirst.exitStatus, 0) << undoFirst.err;
  expectSameTables(snapshot(), original);

  const ProcessOutcome firstAgain = restore({"-backup-dir", first, "-apply"});
  EXPECT_EQ(firstAgain.exitStatus, 1);
  // This refusal is worded differently from the one above. After the second apply is undone, the
  // tables still hold the first apply's rows with source_id 661200; after the first is undone, the
  // row is back to its earlier source_id 5, which shows by itself that the apply is gone.
  EXPECT_NE(firstAgain.err.find("has source_id 5, not 661200: the apply was restored already"),
            std::string::npos)
      << firstAgain.err;
  expectSameTables(snapshot(), original);
}

TEST_F(RestoreWithoutManifest, RefusesWhatChangedAfterTheApply) {
  struct Case {
    std::string name;
    std::string change;  // run as root after the apply
    std::string error;   // part of the error line
  };
  // Each case is one edit made after the apply and the error it must cause. The input's 10.5 reads
  // back as 10.500 and the edited 12 as 12.000, the column's three decimals. The expected "\\N" is
  // the backup's text \N, its form of NULL, quoted with the backslash doubled. In the last case
  // the moved updated_at takes the row out of the apply's stamp, so a pair in the backup has no
  // match.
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
    // Installed anew for each case, so that the edit of one case cannot cause the refusal expected
    // in the next.
    installFixture();
    const std::string backups = backupDir(c.name);
    applyInItsOwnSecond(inputPath, backups);
    db.exec(c.change);
    // Taken after the edit, because a refused restore has to keep the later change as well as the
    // apply's rows.
    const Snapshot changed = snapshot();
    // The dry run must refuse just as the real run does; otherwise it would announce a restore
    // that then fails.
    for (const char* mode : {"-apply=false", "-apply"}) {
      const ProcessOutcome restored = restore({"-backup-dir", backups, mode});
      EXPECT_EQ(restored.exitStatus, 1) << mode;
      EXPECT_NE(restored.err.find(c.error), std::string::npos) << mode << ": " << restored.err;
      EXPECT_EQ(restored.out, "");
      EXPECT_EQ(std::count(restored.err.begin(), restored.err.end(), '\n'), 1) << restored.err;
      expectSameTables(snapshot(), changed);
    }
  }
}

TEST_F(RestoreWithoutManifest, RefusesBackupsItCannotTrust) {
  installFixture();
  const std::string backups = backupDir("backup");
  applyInItsOwnSecond(input("in.csv", "10.5", "0.25", "1"), backups);
  const Snapshot applied = snapshot();
  const std::string finalPath = backups + "/vehicle_daily_mileage_before.csv.gz";
  const std::string candidatePath = backups + "/vehicle_daily_mileage_source_before.csv.gz";
  const std::string finalText = gunzipFile(finalPath);
  const std::string candidateText = gunzipFile(candidatePath);
  // The compressed bytes are read as they stand, besides the unpacked text, because the cut-off
  // case needs a gzip file that begins well and ends early.
  std::ifstream in(finalPath, std::ios::binary);
  const std::string finalBytes((std::istreambuf_iterator<char>(in)), {});

  struct Case {
    std::string name;
    std::string finalFile;      // bytes of the final backup; empty: no file
    std::string candidateFile;  // bytes of the candidate backup
    std::string error;
  };
  // Each case spoils one file and leaves the other good, so the error can come from one cause. A
  // gzip member ends in an 8-byte trailer, so cutting 12 bytes takes the trailer and the last 4
  // bytes of compressed data. The empty candidate backup is a valid gzip file of no text, so it
  // has no header row.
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
    // The case's index names the directory. The subtraction holds because c is a reference into
    // the vector; a copy of the element would give a meaningless distance.
    const std::string copy = backupDir("copy-" + std::to_string(&c - cases.data()));
    std::filesystem::create_directories(copy);
    // A new directory's mode depends on the umask. Group or other write permission would bring the
    // directory's own refusal before the file under test is looked at.
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    if (!c.finalFile.empty()) {
      // The temporary stream is closed at the end of the statement, so the bytes are in the file
      // before the restorer starts.
      std::ofstream(copy + "/vehicle_daily_mileage_before.csv.gz", std::ios::binary) << c.finalFile;
    }
    std::ofstream(copy + "/vehicle_daily_mileage_source_before.csv.gz", std::ios::binary) << c.candidateFile;
    const ProcessOutcome restored = restore({"-backup-dir", copy, "-apply"});
    EXPECT_EQ(restored.exitStatus, 1);
    EXPECT_NE(restored.err.find(c.error), std::string::npos) << restored.err;
    expectSameTables(snapshot(), applied);
  }
}

// The backups decide what the restore writes back, so they are read only
// from a directory that no other user could have changed them in.
TEST_F(RestoreWithoutManifest, RefusesABackupDirectoryAnotherUserCouldWrite) {
  installFixture();
  const std::string backups = backupDir("backup");
  applyInItsOwnSecond(input("in.csv", "10.5", "0.25", "1"), backups);
  const Snapshot applied = snapshot();
  namespace fs = std::filesystem;

  struct Case {
    std::string name;
    // Kept as a function because the cases alter the same directory in ways that exclude each
    // other; each change is made only when its turn comes.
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
         // A group of -1 leaves the group as it is. Giving a directory to another user takes root,
         // so the test has to run as root.
         EXPECT_EQ(::chown(backups.c_str(), 65534, static_cast<gid_t>(-1)), 0);
         return backups;
       },
       "is not owned by the running user"},
      {"a symbolic link to the backups",
       [&] {
         const std::string link = backupDir("link");
         // The link's target is the good directory itself, so the link alone is the reason to
         // refuse.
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
    // The whole error output is compared, and it names the directory as it was given: for the
    // link, the link's path and not its target's.
    EXPECT_EQ(restored.err, "backup directory " + given + ": " + c.reason + "\n");
    expectSameTables(snapshot(), applied);
    // Owner and mode are both put back before the next case, which would otherwise be refused for
    // the previous case's reason.
    ASSERT_EQ(::chown(backups.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    fs::permissions(backups, fs::perms::owner_all);
  }
  // Put right again, the same backups restore.
  const ProcessOutcome restored = restore({"-backup-dir", backups, "-apply"});
  EXPECT_EQ(restored.exitStatus, 0) << restored.err;
}

// When the apply created each row it wrote, the backups hold no rows and cannot tell which apply
// they belong to. The stamps in the final table are then what is left to go by, and more than one
// of them qualifies here.
TEST_F(RestoreWithoutManifest, BackupsWithoutRowsNeedTheStampWhenSeveralQualify) {
  installFixture();
  // Only the third vehicle, whose one existing row goes first: the apply
  // then creates every row it writes.
  db.exec("DELETE FROM fleet.vehicle_daily_mileage WHERE vin = 'E2ERST03'");
  db.exec("DELETE FROM fleet.vehicle_daily_mileage_source WHERE vin = 'E2ERST03'");
  const Snapshot before = snapshot();
  const std::string backups = backupDir("backup");
  applyInItsOwnSecond(dir.write("in.csv", std::string(inputHeader) + periodRows("E2E-RS3", "4")), backups);
  // Any row will do, since the apply's 181 pairs share one stamp. It is formatted to the second,
  // the form that the error lists and -applied-at takes.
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
  expectSameTables(snapshot(), applied);

  // A stamp that no row of the import carries must be an error, not a restore of nothing that
  // reports success.
  const ProcessOutcome wrong = restore({"-backup-dir", backups, "-apply", "-applied-at", "2001-01-01 00:00:00"});
  EXPECT_EQ(wrong.exitStatus, 1);
  EXPECT_NE(wrong.err.find("-applied-at 2001-01-01 00:00:00: no final row of the import carries that stamp"),
            std::string::npos)
      << wrong.err;

  const ProcessOutcome chosen = restore({"-backup-dir", backups, "-apply", "-applied-at", stamp[0][0]});
  ASSERT_EQ(chosen.exitStatus, 0) << chosen.err;
  // Nothing existed before the apply, so its 181 rows are deleted and none is put back.
  EXPECT_NE(chosen.out.find("\"delete_rows\": 181,"), std::string::npos) << chosen.out;
  expectSameTables(snapshot(), before);
}

TEST_F(RestoreWithoutManifest, ValueThatCannotBeKnownExactlyIsRefused) {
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
  // One value in doubt stops the whole restore; the other rows are not put back without it.
  expectSameTables(snapshot(), applied);
}

TEST_F(RestoreWithoutManifest, VerificationCatchesAWriteThatDidNotLand) {
  installFixture();
  const std::string backups = backupDir("backup");
  applyInItsOwnSecond(input("in.csv", "10.5", "0.25", "1"), backups);
  const Snapshot applied = snapshot();
  // A trigger that rewrites a column the restore leaves alone: the restored
  // row no longer reads as its backup.
  db.exec("CREATE TRIGGER fleet.z9_restore_tamper BEFORE UPDATE ON fleet.vehicle_daily_mileage "
          "FOR EACH ROW SET NEW.z_note = 'tampered'");
  const ProcessOutcome restored = restore({"-backup-dir", backups, "-apply"});
  // Dropped before the checks, so that the trigger does not outlive a failed one and spoil later
  // updates of the table.
  db.exec("DROP TRIGGER fleet.z9_restore_tamper");
  EXPECT_EQ(restored.exitStatus, 1);
  EXPECT_NE(restored.err.find("verification failed before commit: final row (vin \"E2ERST01\", "
                              "stat_date 2026-01-01) does not read as its backup"),
            std::string::npos)
      << restored.err;
  // The check runs inside the transaction, so failing it takes back the writes already made and
  // the tables stand as the apply left them.
  expectSameTables(snapshot(), applied);
}

TEST_F(RestoreWithoutManifest, AccountOfTheImportCannotRestore) {
  installFixture();
  const std::string backups = backupDir("backup");
  applyInItsOwnSecond(input("in.csv", "10.5", "0.25", "1"), backups);
  const Snapshot applied = snapshot();
  ProcessOptions options;
  options.environment["MYSQL_DSN"] = testdb::env("TESTDB_APP_DSN");
  // Started directly because the run needs its own environment, which the restore helper does not
  // take; the flag is therefore given by hand.
  const ProcessOutcome restored = runProcess(restorer, {"-without-manifest", "-backup-dir", backups, "-apply"}, options);
  EXPECT_EQ(restored.exitStatus, 1);
  EXPECT_NE(restored.err.find("DELETE command denied"), std::string::npos) << restored.err;
  // The server's refusal names no step; the restore's error line does.
  EXPECT_TRUE(restored.err.starts_with("restoring: ")) << restored.err;
  expectSameTables(snapshot(), applied);
}

}  // namespace
