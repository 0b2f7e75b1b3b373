// The restore of a backup set after real applies: it undoes exactly the
// apply its set names, every row of its pairs back byte for byte, or it
// refuses and changes nothing.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "restore_fixture.h"

namespace {

using namespace restore_test;
namespace fs = std::filesystem;

// Runs the importer and the restorer as child processes against a live fleet database and judges
// them by exit status, output and snapshots of the rows. The usual path is to install a fixture,
// take a snapshot, apply an input into a backup directory, disturb the files, the rows or the
// locks, and then hand the directory to expectRestored or expectRefused. The root session db sets
// up rows, triggers and row locks that the child processes run into, so a trigger has to be
// dropped and a transaction rolled back before the steps that follow. Three of the tests walk a
// table of cases; two reinstall the rows for each case, while the one about damaged set files
// makes a single apply and repairs its files after each case.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates a file in place, so one that exists keeps its owner and mode, and the restorer's
// checks of both still see what the importer left. The temporary stream is destroyed at the end of
// the statement, which flushes and closes the file before a child process can read it.
void writeBytes(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The helpers shared by the tests. An ASSERT_ that fails inside a helper leaves that helper alone,
// not the test that called it, so a caller goes on after the failure is recorded.
class Restore : public RestoreFixture {
 protected:
  // The dry run and the restore both end with status 0, the dry run
  // changing nothing; afterwards the tables are `want`.
  void expectRestored(const std::string& backups, const Snapshot& want) {
    // The dry run is held to this snapshot, taken on entry, and not to `want`: the tables must
    // still be as the apply, or whatever followed it, left them. Only the second run, with -apply,
    // may bring them to `want`.
    const Snapshot before = snapshot();
    const ProcessOutcome dryRun = restore({"-backup-dir", backups});
    ASSERT_EQ(dryRun.exitStatus, 0) << dryRun.err;
    expectSame(snapshot(), before);
    const ProcessOutcome restored = restore({"-backup-dir", backups, "-apply"});
    ASSERT_EQ(restored.exitStatus, 0) << restored.err;
    expectSame(snapshot(), want);
  }

  // The dry run and the restore both refuse with one line holding `error`
  // and change nothing.
  void expectRefused(const std::string& backups, const std::string& error) {
    const Snapshot before = snapshot();
    // The dry run is asked for by its explicit flag here, so both modes take the same path through
    // the loop. A refusal that came with -apply alone would let a dry run promise a restore that
    // cannot be made.
    for (const char* mode : {"-apply=false", "-apply"}) {
      const ProcessOutcome restored = restore({"-backup-dir", backups, mode});
      EXPECT_EQ(restored.exitStatus, 1) << mode;
      EXPECT_NE(restored.err.find(error), std::string::npos) << mode << ": " << restored.err;
      // Exactly one newline means one error line. A caller that ends `error` with a newline
      // therefore also pins the end of the message, since nothing can follow it.
      EXPECT_EQ(std::count(restored.err.begin(), restored.err.end(), '\n'), 1) << restored.err;
      EXPECT_EQ(restored.out, "");
      expectSame(snapshot(), before);
    }
  }

  // An apply that waits for the data-source row, which a root session
  // holds, until its deadline ends it inside its transaction.
  // An apply that its deadline ends in its last write, with its whole set on
  // disk: a trigger holds the update of the data-source row, which the apply
  // itself has locked.
  ProcessOutcome applyPastItsDeadline(const std::string& inputPath, const std::string& backups) {
    // The trigger sleeps 60 seconds, far beyond the 8 second timeout given below, so the deadline
    // is what ends the apply. LEFT(..., 0) turns the result of SLEEP into an empty text, which
    // leaves the remark as the apply set it.
    db.exec("CREATE TRIGGER fleet.z9_slow_apply BEFORE UPDATE ON fleet.vehicle_data_source "
            "FOR EACH ROW SET NEW.remark = CONCAT(NEW.remark, LEFT(SLEEP(60), 0))");
    ProcessOptions options;
    options.environment["MYSQL_DSN"] = testdb::env("TESTDB_APP_DSN");
    // The importer is started here and not through apply(), which has no way to pass -timeout. The
    // account is the same one apply() uses.
    ProcessOutcome outcome =
        runProcess(importer, {"-input", inputPath, "-apply", "-backup-dir", backups, "-timeout", "8s"}, options);
    // Dropped before returning, because the callers go on to restore, and the next case's fixture
    // updates the same data-source row; with the trigger in place those updates would sleep too.
    db.exec("DROP TRIGGER fleet.z9_slow_apply");
    EXPECT_EQ(outcome.exitStatus, 1) << outcome.err;
    return outcome;
  }

  // The subdirectory an apply moved the earlier set of `backups` into.
  static std::string movedSet(const std::string& backups) {
    // The directory iterator promises no order, so the answer is definite only while a directory
    // holds one moved set, as after two applies into it. The pattern takes names such as
    // set-20260728T021500Z, with an optional number after a dash, and regex_match wants the whole
    // name to fit.
    for (const auto& entry : fs::directory_iterator(backups)) {
      const std::string name = entry.path().filename().string();
      if (std::regex_match(name, std::regex("set-[0-9]{8}T[0-9]{6}Z(-[0-9]+)?"))) return entry.path().string();
    }
    // A path that does not exist stands for no moved set. The case with a restore holding the
    // directory relies on this to show that the refused apply moved nothing; elsewhere a restore
    // from it fails with an error that shows the name.
    return backups + "/no-moved-set";
  }
};

TEST_F(Restore, ApplyThenRestoreGivesBothTablesBackAndReportsWhatItDid) {
  installFixture();
  const Snapshot before = snapshot();
  const std::string backups = backupDir("backup");
  applyInItsOwnSecond(input("in.csv", "10.5", "0.25", "1"), backups);
  const Snapshot applied = snapshot();
  // Without a difference here the comparison with `before` at the end would hold even if the
  // restore did nothing.
  ASSERT_NE(applied, before);
  const std::string manifest = fileBytes(backups + "/backup_manifest.json");
  // applyId keeps iterators into `manifest` and no copy of the text, so that string must stay
  // alive and unchanged for as long as applyId[1] is read below.
  std::smatch applyId;
  ASSERT_TRUE(std::regex_search(manifest, applyId, std::regex("\"apply_id\": \"([0-9a-f]{32})\""))) << manifest;

  const ProcessOutcome dryRun = restore({"-backup-dir", backups});
  ASSERT_EQ(dryRun.exitStatus, 0) << dryRun.err;
  expectSame(snapshot(), applied);
  // 3 × 181 pairs; final rows existed for 4 of them (one of an earlier
  // apply), the import's candidate row for one, selected other sources for
  // 3. The set's identity, database and server beside the connection's.
  for (const std::string& expected : std::vector<std::string>{
           "\"mode\": \"dry_run\",", "\"apply_id\": \"" + applyId[1].str() + "\",",
        "\"backup_set\": {\n    \"database\": \"fleet\",\n    \"server\": {\n      \"hostname\": \"",
        "\"connection\": {\n    \"database\": \"fleet\",\n    \"server\": {\n      \"hostname\": \"",
        "\"pairs\": 543,", "\"put_back_rows\": 4,", "\"delete_rows\": 539\n", "\"put_back_rows\": 1,",
        "\"delete_rows\": 542,", "\"reselect_rows\": 3\n",
        // The row as the schema has it, NULL in its text columns, goes back
        // whole: the set keeps NULL apart from every text.
        "\"data_source\": \"restored\",",
        "\"backup_final\": \"" + backups + "/vehicle_daily_mileage_before.csv.gz\",",
        "\"verified_final_rows\": 0,"}) {
    // The patterns carry the comma or newline after a number so that a longer number cannot pass
    // for it: "4," does not match 41. The counts follow from 543 pairs: 4 final rows go back and
    // 543 - 4 = 539 are deleted; 1 candidate row goes back and 543 - 1 = 542 are deleted. A dry
    // run verifies 0 rows, since it has written none.
    EXPECT_NE(dryRun.out.find(expected), std::string::npos) << expected << " missing from\n" << dryRun.out;
  }

  const ProcessOutcome restored = restore({"-backup-dir", backups, "-apply"});
  ASSERT_EQ(restored.exitStatus, 0) << restored.err;
  EXPECT_NE(restored.out.find("\"mode\": \"apply\","), std::string::npos) << restored.out;
  EXPECT_NE(restored.out.find("\"verified_final_rows\": 4,"), std::string::npos) << restored.out;
  // The 5 candidate rows are the backed-up JT808 rows of the applied pairs: the import's own
  // earlier row, the 3 that are selected again, and the one of 2026-01-03 that was not selected in
  // the first place. The rows of GBT32960 and of 2025-12-31 lie outside the pairs.
  EXPECT_NE(restored.out.find("\"verified_candidate_rows\": 5\n"), std::string::npos) << restored.out;
  // Every column of the data-source row back as it was, NULLs included.
  expectSame(snapshot(), before);
}

// A set as importers before the apply's outcome was recorded wrote it:
// format 1, no staged_collation, no apply_outcome.json. It restores as
// such a set always did: the NULL text columns of the data-source row read
// as the text \N, so they keep what the apply wrote.
TEST_F(Restore, FormatOneSetRestoresAsBefore) {
  installFixture();
  const Snapshot before = snapshot();
  const std::string backups = backupDir("format-1");
  applyInItsOwnSecond(input("in.csv", "10.5", "0.25", "1"), backups);
  const Snapshot applied = snapshot();
  std::string manifest = fileBytes(backups + "/backup_manifest.json");
  // Read before it is deleted below, to make sure that this importer does write a record and
  // format 2. If either changed, the edits that follow would no longer turn the set into the older
  // form.
  const std::string record = fileBytes(backups + "/apply_outcome.json");
  ASSERT_NE(record.find("\"outcome\": \"committed\""), std::string::npos) << record;
  ASSERT_NE(manifest.find("\"format_version\": 2,"), std::string::npos) << manifest;
  // 20 is the length of the text being replaced, quotes and comma included. The new text is
  // equally long, so the rest of the manifest stays where it was.
  manifest.replace(manifest.find("\"format_version\": 2,"), 20, "\"format_version\": 1,");
  const std::string collation = "  \"staged_collation\": \"utf8mb4_0900_ai_ci\",\n";
  ASSERT_NE(manifest.find(collation), std::string::npos) << manifest;
  // The search has to succeed first, which the assertion above ensures: erase throws when it is
  // given npos as its position.
  manifest.erase(manifest.find(collation), collation.size());
  writeBytes(backups + "/backup_manifest.json", manifest);
  fs::remove(backups + "/apply_outcome.json");
  // The fixture's row holds no text that begins with a backslash: its file
  // reads the same in both formats.
  ASSERT_EQ(gunzipFile(backups + "/vehicle_data_source_before.csv.gz").find("\\\\"), std::string::npos);

  const ProcessOutcome restored = restore({"-backup-dir", backups, "-apply"});
  ASSERT_EQ(restored.exitStatus, 0) << restored.err;
  EXPECT_NE(restored.out.find("\"data_source\": \"restored but for latest_source_endpoint, platform_name, "
                              "source_code, source_kind, remark: the backup cannot carry their earlier values "
                              "exactly, so they keep what the apply wrote\","),
            std::string::npos)
      << restored.out;
  Snapshot want = before;
  // The numbers are positions in SELECT *, in the order the report names the columns: 5 is
  // latest_source_endpoint, then platform_name, source_code and source_kind, and 11 is remark. A
  // column added to the table before one of them shifts the numbers. The columns not listed, among
  // them the times and the enabled flag, must come back as before the apply.
  for (std::size_t text : {5, 6, 7, 8, 11}) want.source[0][text] = applied.source[0][text];
  expectSame(snapshot(), want);
}

// Every case starts from the fixture with its odd rows and compares both
// tables, every column of every row, and the data-source row with a state
// it recorded: as before the apply after a restore, unchanged after a
// refusal.
TEST_F(Restore, UndoesExactlyTheApplyItsSetNamesOrNothing) {
  // Applies without the pause of applyInItsOwnSecond, so two applies of one case may well share a
  // second; a restore from a manifest must not depend on their stamps. A failed assertion in here
  // leaves the lambda and not the case, which then runs on with the failure recorded.
  const auto mustApply = [&](const std::string& inputPath, const std::string& backups) {
    const ProcessOutcome applied = apply(inputPath, backups);
    ASSERT_EQ(applied.exitStatus, 0) << applied.err;
  };
  // A case is its trace name and a body that runs after the odd fixture has been installed again.
  // The bodies take their own snapshots, because what counts as the earlier state differs from
  // case to case.
  struct Case {
    std::string name;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"the odd rows come back byte for byte",
       [&] {
         const Snapshot before = snapshot();
         const std::string set = backupDir("odd");
         mustApply(input("odd.csv", "10.5", "0.25", "1"), set);
         // The apply met every odd row: it stamped the lower-case final row
         // and the columns set on update, and enabled the data source.
         const auto lowered = db.rows("SELECT source_id FROM fleet.vehicle_daily_mileage WHERE "
                                      "CAST(vin AS BINARY) = 'e2erst03' AND stat_date = '2026-06-30'");
         // The cast to BINARY compares the VIN byte for byte, so the row is found only under its
         // lower-case spelling. Its source_id was 7 in the fixture; 661200 shows that the apply
         // reached it although the spelling differs from the vehicle's.
         ASSERT_EQ(lowered, (TableRows{{"661200"}}));
         // The fixture gave this stamp to the earlier import's row of 2026-06-29. Finding no row
         // that still has it shows that the server stamped the column during the apply, so the
         // restore below really has a stamp to put back.
         EXPECT_TRUE(db.rows("SELECT 1 FROM fleet.vehicle_daily_mileage_source WHERE source_key = "
                             "'JT808:e2erst03@PLATFORM:z9s_excel' AND z_touched = '2026-02-02 02:02:02.020202'")
                         .empty());
         EXPECT_EQ(db.rows("SELECT enabled FROM fleet.vehicle_data_source WHERE id = 661200"), (TableRows{{"1"}}));
         expectRestored(set, before);
       }},
      {"applies stamped in the same second are undone newest first",
       [&] {
         const Snapshot original = snapshot();
         const std::string set = backupDir("same-second");
         mustApply(input("a.csv", "10.5", "0.25", "1"), set);
         const Snapshot afterFirst = snapshot();
         // A second apply into the same directory moves the first set into a subdirectory, so
         // afterwards `set` names the second apply and movedSet(set) the first.
         mustApply(input("b.csv", "11", "0", "2"), set);
         // Both applies' final rows carry one stamp, as when they share a second.
         db.exec("UPDATE fleet.vehicle_daily_mileage SET updated_at = '2026-07-28 10:00:00', z_touched = z_touched "
                 "WHERE source_id = 661200 AND vin LIKE 'E2ERST%' AND stat_date >= '2026-01-01'");
         // The order matters: undoing the second apply brings back the rows exactly as the first
         // one left them, and that is the state the first set needs to find. The update of the
         // stamps above assigns z_touched to itself, because MySQL refreshes an ON UPDATE column
         // unless the statement sets it.
         expectRestored(set, afterFirst);
         expectRestored(movedSet(set), original);
       }},
      {"an earlier set moved aside by a later apply restores from its subdirectory, in either order",
       [&] {
         const Snapshot original = snapshot();
         const std::string set = backupDir("moved");
         // The first input holds one vehicle and the second another, 181 pairs each with none in
         // common. Neither restore can therefore run into rows the other apply wrote, and what
         // they still share is the data-source row.
         mustApply(dir.write("first.csv", std::string(inputHeader) + periodRows("E2E-RS1", "5")), set);
         mustApply(dir.write("second.csv", std::string(inputHeader) + periodRows("E2E-RS4", "6")), set);
         const Snapshot afterSecond = snapshot();
         // The pairs do not overlap: the earlier apply goes first here.
         const std::string earlier = movedSet(set);
         ASSERT_TRUE(fs::exists(earlier + "/backup_manifest.json")) << earlier;
         const ProcessOutcome undoEarlier = restore({"-backup-dir", earlier, "-apply"});
         ASSERT_EQ(undoEarlier.exitStatus, 0) << undoEarlier.err;
         EXPECT_NE(snapshot(), afterSecond);
         // The later apply found the data source stamped by the earlier one
         // and left it so: its row is the earlier apply's to put back.
         EXPECT_NE(undoEarlier.out.find("\"data_source\": \"restored\""), std::string::npos) << undoEarlier.out;
         // The later set is restored after the earlier one has already put the data-source row
         // back. The row no longer reads as the later apply left it, which is reported but does
         // not stop the mileage rows from being undone.
         const ProcessOutcome undoLater = restore({"-backup-dir", set, "-apply"});
         ASSERT_EQ(undoLater.exitStatus, 0) << undoLater.err;
         EXPECT_NE(undoLater.out.find("\"data_source\": \"left: changed since the apply\""), std::string::npos)
             << undoLater.out;
         expectSame(snapshot(), original);
       }},
      {"an earlier set made writable by group (0660) or others (0666) before a second apply",
       [&] {
         const Snapshot original = snapshot();
         for (const fs::perms extra : {fs::perms::group_read | fs::perms::group_write,
                                       fs::perms::group_read | fs::perms::group_write | fs::perms::others_read |
                                           fs::perms::others_write}) {
           // The mode goes into the name in decimal, 0060 as modes-48 and 0066 as modes-54.
           // Separate directories keep each pass to a single moved set, which movedSet needs.
           const std::string set = backupDir(fmt::format("modes-{}", static_cast<int>(extra)));
           mustApply(input("first.csv", "10.5", "0.25", "1"), set);
           const Snapshot afterFirst = snapshot();
           for (const auto& entry : fs::directory_iterator(set)) {
             if (entry.is_regular_file()) {
               // Sets the whole mode, 0600 plus the extra bits, whatever the importer had chosen.
               // The first apply's files alone are changed, before the second apply replaces them.
               fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write | extra);
             }
           }
           mustApply(input("second.csv", "11", "0", "2"), set);
           for (const auto& entry : fs::directory_iterator(set)) {
             // Skips the subdirectory that now holds the first set; its files are looked at
             // further down.
             if (!entry.is_regular_file()) continue;
             const fs::perms mode = entry.status().permissions();
             EXPECT_EQ(mode & (fs::perms::group_write | fs::perms::others_write), fs::perms::none)
                 << entry.path();
             // Reading stays as the operator allowed it, in each file that
             // replaced one of the earlier set; the outcome's record is new.
             if (entry.path().filename() == "apply_outcome.json") continue;
             EXPECT_EQ(mode & fs::perms::group_read, fs::perms::group_read) << entry.path();
           }
           expectRestored(set, afterFirst);
           // The moved set keeps the modes it had; the restore refuses it
           // until its owner takes the write bits away.
           const std::string earlier = movedSet(set);
           expectRefused(earlier, "is writable by group or others");
           for (const auto& entry : fs::directory_iterator(earlier)) {
             fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write);
           }
           // Besides checking the moved set, this brings the tables back to the fixture, so the
           // next pass can start from `original` without installing it again.
           expectRestored(earlier, original);
         }
       }},
      {"a created final row deleted after the apply",
       [&] {
         const std::string set = backupDir("deleted");
         mustApply(input("in.csv", "10.5", "0.25", "1"), set);
         db.exec("DELETE FROM fleet.vehicle_daily_mileage WHERE vin = 'E2ERST02' AND stat_date = '2026-03-01'");
         // The fixture has no final row for this pair, so the restore would have deleted it
         // anyway. It still counts its absence as a sign that the rows are not those of the apply,
         // and refuses the whole set.
         expectRefused(set, "final row (vin \"E2ERST02\", stat_date 2026-03-01) is missing: the apply was restored "
                            "already or never committed, or the row was deleted after it");
       }},
      {"a created final row stamped again after the apply",
       [&] {
         const Snapshot before = snapshot();
         const std::string set = backupDir("restamped");
         mustApply(input("in.csv", "10.5", "0.25", "1"), set);
         db.exec("UPDATE fleet.vehicle_daily_mileage SET updated_at = updated_at + INTERVAL 1 DAY "
                 "WHERE vin = 'E2ERST02' AND stat_date = '2026-03-01'");
         // A row is recognised by the values the apply wrote, and a later updated_at is not held
         // against it. This one was created by the apply, so the restore deletes it along with the
         // changed stamp.
         expectRestored(set, before);
       }},
      {"a failed apply's set, whose backups are empty",
       [&] {
         // This apply commits into another directory and leaves rows with the import's source in
         // the tables. The failed set must be refused on its own record even though a committed
         // apply's rows are there to be found.
         mustApply(input("in.csv", "10.5", "0.25", "1"), backupDir("earlier"));
         // The fourth vehicle has no rows: the failed apply backed up none.
         db.exec("CREATE TRIGGER fleet.z9_fail_apply BEFORE INSERT ON fleet.vehicle_daily_mileage "
                 "FOR EACH ROW SET NEW.daily_mileage_km = NEW.daily_mileage_km + 1");
         const std::string set = backupDir("failed");
         const ProcessOutcome failed =
             apply(dir.write("failed.csv", std::string(inputHeader) + periodRows("E2E-RS4", "3")), set);
         // Dropped before the assertions, since an ASSERT_ that fails leaves the lambda at once
         // and would leave the trigger to spoil the inserts of the cases after it. With it in
         // place a mileage of 3 was stored as 4, which is what the importer's verification caught.
         db.exec("DROP TRIGGER fleet.z9_fail_apply");
         ASSERT_EQ(failed.exitStatus, 1);
         ASSERT_NE(failed.err.find("verification failed before commit"), std::string::npos) << failed.err;
         // The first newline is also the last byte, so the file is a header line with no row after
         // it.
         ASSERT_EQ(gunzipFile(set + "/vehicle_daily_mileage_before.csv.gz").find('\n'),
                   gunzipFile(set + "/vehicle_daily_mileage_before.csv.gz").size() - 1);
         // The apply's id stands between the two texts of this line and is not known here, so the
         // parts before and after it are looked for in separate calls.
         expectRefused(set, "backup set " + set + ": its apply ");
         expectRefused(set, " did not commit, as its apply_outcome.json records: it changed nothing to undo\n");
       }},
      {"an apply ended by its deadline, with the set of the apply before it beside it",
       [&] {
         const Snapshot original = snapshot();
         const std::string set = backupDir("deadline-after");
         mustApply(input("first.csv", "10.5", "0.25", "1"), set);
         const Snapshot afterFirst = snapshot();
         const ProcessOutcome ended = applyPastItsDeadline(input("second.csv", "11", "0", "2"), set);
         ASSERT_EQ(ended.err, "update Z9 source metadata: context deadline exceeded\n");
         // The deadline came inside the transaction, so the rows are those of the first apply
         // although the second one's whole set is on disk.
         expectSame(snapshot(), afterFirst);
         expectRefused(set, " did not commit, as its apply_outcome.json records: it changed nothing to undo; the "
                            "set of the apply before it is " + movedSet(set) + "\n");
         expectRestored(movedSet(set), original);
       }},
      {"an apply ended by its deadline, alone; then its record lost, as when its outcome was never learned",
       [&] {
         const Snapshot before = snapshot();
         const std::string set = backupDir("deadline-alone");
         const ProcessOutcome ended = applyPastItsDeadline(input("in.csv", "10.5", "0.25", "1"), set);
         ASSERT_EQ(ended.err, "update Z9 source metadata: context deadline exceeded\n");
         expectSame(snapshot(), before);
         expectRefused(set, " did not commit, as its apply_outcome.json records: it changed nothing to undo\n");
         // With the record gone the set alone cannot tell whether its apply committed. The restore
         // then compares the rows, and since the apply was rolled back they are not what it wrote,
         // so the answer is a refusal again, this time naming a final row. The two calls look for
         // two parts of the same line.
         fs::remove(set + "/apply_outcome.json");
         expectRefused(set, "the apply's outcome is unknown: its backup set holds no record of it");
         expectRefused(set, "so the database decides: final row (vin ");
       }},
      {"the data-source row with NULLs beside texts that begin with a backslash",
       [&] {
         // Each backslash passes through C++ and then through SQL, so four in the source are one
         // in the row. The endpoint becomes the text \N, the code a single backslash, and the kind
         // two backslashes and N, while platform_name is a real NULL and remark is empty. All of
         // these must stay apart in the backup.
         db.exec("UPDATE fleet.vehicle_data_source SET latest_source_endpoint = '\\\\N', platform_name = NULL, "
                 "source_code = '\\\\', source_kind = '\\\\\\\\N', remark = '' WHERE id = 661200");
         const Snapshot before = snapshot();
         // Checks that the escaping above stored a backslash and N, without which the case would
         // not test what it names.
         ASSERT_EQ(before.source[0][5], "\\N");
         const std::string set = backupDir("source-texts");
         mustApply(input("in.csv", "10.5", "0.25", "1"), set);
         EXPECT_NE(snapshot().source, before.source);
         expectRestored(set, before);
       }},
      {"the same set twice",
       [&] {
         const Snapshot before = snapshot();
         const std::string set = backupDir("twice");
         mustApply(input("in.csv", "10.5", "0.25", "1"), set);
         expectRestored(set, before);
         // The first restore gave this row back its source 5 from the fixture. It is the first
         // pair in key order, so it is the one the second restore stops at.
         expectRefused(set, "final row (vin \"E2ERST01\", stat_date 2026-01-01) has source_id 5, not 661200: "
                            "the apply was restored already");
       }},
      {"an older set under a newer apply that covers more pairs with other values",
       [&] {
         const Snapshot original = snapshot();
         const std::string older = backupDir("older");
         mustApply(dir.write("older.csv", std::string(inputHeader) + periodRows("E2E-RS1", "5") +
                                               periodRows("E2E-RS2", "5")),
                   older);
         const Snapshot afterOlder = snapshot();
         const std::string newer = backupDir("newer");
         mustApply(input("newer.csv", "6", "6", "6"), newer);
         // Both applies stamp source 661200, so the source cannot tell them apart; the mileage
         // can, 6 against 5, printed with three decimals. The older set becomes usable once the
         // newer one has been undone, which the next two calls show.
         expectRefused(older, "final row (vin \"E2ERST01\", stat_date 2026-01-01): daily_mileage_km is 6.000, "
                              "the apply wrote 5.000");
         expectRestored(newer, afterOlder);
         expectRestored(older, original);
       }},
      {"files of two applies mixed",
       [&] {
         const std::string first = backupDir("mixed-a");
         const std::string second = backupDir("mixed-b");
         mustApply(input("a.csv", "10.5", "0.25", "1"), first);
         mustApply(input("b.csv", "11", "0", "2"), second);
         // The copied file is an intact backup of the same table from a real apply, so reading it
         // would raise no complaint. What gives it away is the checksum held against it.
         writeBytes(first + "/vehicle_daily_mileage_source_before.csv.gz",
                    fileBytes(second + "/vehicle_daily_mileage_source_before.csv.gz"));
         expectRefused(first, "backup file " + first + "/vehicle_daily_mileage_source_before.csv.gz: its SHA-256 is ");
         expectRefused(first, ": the file is damaged, cut or from another set");
       }},
      {"a backup cut at a record boundary, still valid gzip",
       [&] {
         const std::string set = backupDir("cut");
         mustApply(input("in.csv", "10.5", "0.25", "1"), set);
         const std::string path = set + "/vehicle_daily_mileage_before.csv.gz";
         std::string text = gunzipFile(path);
         // Starting at size - 2 steps over the newline that ends the file, so rfind stops at the
         // one before the last line, and everything after it is erased. From "h\nr1\nr2\n", 8
         // bytes, the search starts at 6, finds 4, and "h\nr1\n" is left.
         text.erase(text.rfind('\n', text.size() - 2) + 1);
         writeBytes(path, gzipBytes(text));
         expectRefused(set, "backup file " + path + ": its SHA-256 is ");
       }},
      {"one flipped byte",
       [&] {
         const std::string set = backupDir("flipped");
         mustApply(input("in.csv", "10.5", "0.25", "1"), set);
         const std::string path = set + "/import_staged_rows.csv.gz";
         std::string bytes = fileBytes(path);
         // Flips one bit of the middle byte, for example 0x41 to 0x51, and keeps the length, so a
         // check of the size alone would miss it. The xor works on int, hence the cast back to
         // char.
         bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x10);
         writeBytes(path, bytes);
         expectRefused(set, "backup file " + path + ": its SHA-256 is ");
       }},
      {"a data-source row changed after the apply is left as it is",
       [&] {
         const Snapshot before = snapshot();
         const std::string set = backupDir("source-changed");
         mustApply(input("in.csv", "10.5", "0.25", "1"), set);
         db.exec("UPDATE fleet.vehicle_data_source SET trust_priority = 7 WHERE id = 661200");
         const auto edited = db.rows("SELECT * FROM fleet.vehicle_data_source WHERE id = 661200");
         const ProcessOutcome restored = restore({"-backup-dir", set, "-apply"});
         ASSERT_EQ(restored.exitStatus, 0) << restored.err;
         EXPECT_NE(restored.out.find("\"data_source\": \"left: changed since the apply\""), std::string::npos)
             << restored.out;
         // The mileage tables have to return to their state before the apply while the data-source
         // row keeps the edit, so the expected snapshot is put together from both.
         Snapshot want = before;
         want.source = edited;
         expectSame(snapshot(), want);
       }},
      {"two applies into one directory at once",
       [&] {
         const Snapshot before = snapshot();
         const std::string set = backupDir("at-once");
         // The first apply waits for the data-source row inside its
         // transaction, its set partly written and the directory locked.
         db.exec("START TRANSACTION");
         ASSERT_EQ(db.rows("SELECT id FROM fleet.vehicle_data_source WHERE id = 661200 FOR UPDATE").size(), 1u);
         const std::string firstInput = input("first.csv", "10.5", "0.25", "1");
         // Nothing between here and the ROLLBACK may leave the lambda early: the future's
         // destructor waits for the apply, and the apply waits for the row this session has
         // locked. That is why the results of the runs in between are kept and checked after the
         // ROLLBACK.
         auto first = std::async(std::launch::async, [&] { return apply(firstInput, set); });
         // Polls until the server shows the first apply's statement on the locked row, since
         // starting the second run sooner would race for the directory. The filter on the user
         // keeps the polling query, which holds the same text, from finding itself. After 60
         // seconds the loop gives up and the checks below report what happened.
         const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         while (db.rows("SELECT 1 FROM information_schema.PROCESSLIST WHERE USER = 'z9app' AND "
                        "INFO LIKE '%FROM vehicle_data_source d%'")
                    .empty() &&
                std::chrono::steady_clock::now() < giveUp) {
           std::this_thread::sleep_for(std::chrono::milliseconds(50));
         }
         const ProcessOutcome second = apply(input("second.csv", "11", "0", "2"), set);
         const ProcessOutcome restoreMeanwhile = restore({"-backup-dir", set});
         // Has to come before first.get(), because it releases the row the first apply is waiting
         // for.
         db.exec("ROLLBACK");
         const ProcessOutcome firstDone = first.get();
         ASSERT_EQ(firstDone.exitStatus, 0) << firstDone.err;
         EXPECT_EQ(second.exitStatus, 1);
         EXPECT_EQ(second.err, "backup directory " + set + ": another apply is writing its backups there\n");
         EXPECT_EQ(restoreMeanwhile.exitStatus, 1);
         EXPECT_EQ(restoreMeanwhile.err, "backup directory " + set + ": an apply is writing its backups there; try "
                                         "again when it has ended\n");
         expectRestored(set, before);
       }},
      {"a restore holding the directory",
       [&] {
         const Snapshot before = snapshot();
         const std::string set = backupDir("restore-holds");
         mustApply(input("in.csv", "10.5", "0.25", "1"), set);
         // The restore waits for a candidate row, the directory locked.
         db.exec("START TRANSACTION");
         // Locks one of the rows the restore has to lock itself, so the restore stops there. The
         // VIN is written in upper case although the fixture stores this vehicle's rows in lower
         // case; the collation matches both, and the expected count of 1 confirms that a row was
         // locked.
         ASSERT_EQ(db.rows("SELECT id FROM fleet.vehicle_daily_mileage_source WHERE vin = 'E2ERST03' AND stat_date = "
                           "'2026-06-30' AND source_key LIKE '%z9s_excel' FOR UPDATE")
                       .size(),
                   1u);
         auto first = std::async(std::launch::async, [&] { return restore({"-backup-dir", set, "-apply"}); });
         const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         while (db.rows("SELECT 1 FROM information_schema.PROCESSLIST WHERE USER = 'z9restore' AND "
                        "INFO LIKE '%vehicle_daily_mileage_source c%FOR UPDATE'")
                    .empty() &&
                std::chrono::steady_clock::now() < giveUp) {
           std::this_thread::sleep_for(std::chrono::milliseconds(50));
         }
         const ProcessOutcome applyMeanwhile = apply(input("second.csv", "11", "0", "2"), set);
         // A dry run is refused as well, so it too claims the directory and cannot read a set
         // while another restore is at work on it.
         const ProcessOutcome restoreMeanwhile = restore({"-backup-dir", set});
         db.exec("ROLLBACK");
         const ProcessOutcome firstDone = first.get();
         ASSERT_EQ(firstDone.exitStatus, 0) << firstDone.err;
         EXPECT_EQ(applyMeanwhile.exitStatus, 1);
         EXPECT_EQ(applyMeanwhile.err, "backup directory " + set + ": a restore is reading the backups there\n");
         EXPECT_EQ(restoreMeanwhile.exitStatus, 1);
         EXPECT_EQ(restoreMeanwhile.err, "backup directory " + set + ": another restore is reading the backups "
                                         "there; try again when it has ended\n");
         // The refused apply neither moved the set nor wrote a row; the
         // restore then undid the first apply.
         EXPECT_FALSE(fs::exists(movedSet(set))) << movedSet(set);
         expectSame(snapshot(), before);
       }},
      {"a set of another database",
       [&] {
         const std::string set = backupDir("other-database");
         mustApply(input("in.csv", "10.5", "0.25", "1"), set);
         std::string manifest = fileBytes(set + "/backup_manifest.json");
         // 19 is the length of the text being replaced. The backup files are left untouched, so
         // the name of the database is what the restore has to object to.
         manifest.replace(manifest.find("\"database\": \"fleet\""), 19, "\"database\": \"fleet2\"");
         writeBytes(set + "/backup_manifest.json", manifest);
         expectRefused(set, "the connection's database is \"fleet\", the backup set's \"fleet2\"");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Installs everything anew for each case, so a case may leave rows changed or an apply in
    // place. The temporary directory is shared, however: a case needs backup directory names of
    // its own, or its apply would move an earlier case's set aside.
    installOddFixture();
    c.run();
  }
}

// The set's files are held to the manifest and to what the importer made
// of them before the database is read.
TEST_F(Restore, RefusesSetFilesItCannotTrust) {
  installFixture();
  const std::string set = backupDir("set");
  applyInItsOwnSecond(input("in.csv", "10.5", "0.25", "1"), set);
  const std::string staged = set + "/import_staged_rows.csv.gz";
  // The bytes of the three files that the cases damage, kept so that the loop can put them back
  // after each case. One apply then serves the whole table.
  const std::string stagedBytes = fileBytes(staged);
  const std::string manifest = set + "/backup_manifest.json";
  const std::string manifestBytes = fileBytes(manifest);
  const std::string record = set + "/apply_outcome.json";
  const std::string recordBytes = fileBytes(record);
  // `arrange` spoils the set, `options` are added to the command line, and `error` is a part of
  // the one line expected. Some cases leave the files alone and test the options only.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> options;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a FIFO in a file's place, which must not hang the restore",
       [&] {
         // mkfifo fails on a path that exists, so the file goes first. Opening a FIFO for reading
         // normally blocks until someone writes to it, which is how a restore could hang here.
         fs::remove(staged);
         ASSERT_EQ(::mkfifo(staged.c_str(), 0600), 0);
       },
       {}, "backup file " + staged + ": is not a regular file\n"},
      {"a file the group may write", [&] { fs::permissions(staged, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write); },
       {}, "backup file " + staged + ": is writable by group or others\n"},
      {"a file of another user", [&] { ASSERT_EQ(::chown(staged.c_str(), 65534, static_cast<gid_t>(-1)), 0); },
       {}, "backup file " + staged + ": is not owned by the running user\n"},
      {"a file missing", [&] { fs::remove(staged); }, {}, "backup file: open " + staged + ": no such file or directory\n"},
      {"a manifest cut short",
       [&] { writeBytes(manifest, manifestBytes.substr(0, manifestBytes.size() / 2)); },
       {}, "backup manifest " + manifest + ": JSON at byte "},
      {"a manifest that counts other rows",
       [&] {
         std::string text = manifestBytes;
         // 11 is the length of the replaced text. The staged rows are 3 vehicles times 181 days,
         // 543, and the file itself is unchanged, so its contents are sound and the manifest's
         // count is what disagrees.
         text.replace(text.find("\"rows\": 543"), 11, "\"rows\": 542");
         writeBytes(manifest, text);
       },
       {}, "backup file " + staged + ": it holds 543 data rows, the manifest says 542: the file is damaged, cut or from another set\n"},
      {"an outcome record of another apply",
       [&] { writeBytes(record, "{\"apply_id\": \"00000000000000000000000000000000\", \"outcome\": \"committed\"}\n"); },
       {}, "apply outcome " + record + ": names apply \"00000000000000000000000000000000\", the manifest "},
      {"no manifest: backups of an earlier version",
       [&] { fs::remove(manifest); }, {},
       "backup set " + set + ": no backup_manifest.json: the backups there were written before backup sets carried a "
       "manifest, or it holds no backup set; -without-manifest restores backups of an earlier version by their stamp"},
      {"the stamp-based method asked for a set", [] {}, {"-without-manifest"},
       "-without-manifest: " + set + " holds a backup set (backup_manifest.json), which names its apply"},
      {"-applied-at for a set", [] {}, {"-applied-at", "2026-07-28 10:00:00"},
       "-applied-at is accepted only with -without-manifest: a backup set names its apply\n"},
      {"-applied-at at no real time", [] {}, {"-without-manifest", "-applied-at", "2026-07-27 34:00:00"},
       "invalid -applied-at \"2026-07-27 34:00:00\": want YYYY-MM-DD hh:mm:ss\n"},
      // Last: the half stays in its subdirectory, and the set is whole again
      // once the file is back beside the manifest.
      {"half of the set in a set- subdirectory, a move aside cut short",
       [&] {
         // The name has the form that movedSet recognises, a set moved aside, but one file goes
         // into it while the manifest stays behind.
         fs::create_directory(set + "/set-20260728T021500Z");
         fs::rename(staged, set + "/set-20260728T021500Z/import_staged_rows.csv.gz");
       },
       {}, "backup set " + set + ": is split: its backup_manifest.json is here, its import_staged_rows.csv.gz in " +
               set + "/set-20260728T021500Z, where an earlier move aside was cut short; move them back beside the "
               "manifest, then restore\n"},
  };
  // Taken once for the whole table of cases, since none of them may change a row: a refusal that
  // wrote something would show in its own case and in those after it.
  const Snapshot applied = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    std::vector<std::string> arguments = {"-backup-dir", set, "-apply"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const ProcessOutcome restored = restore(arguments);
    EXPECT_EQ(restored.exitStatus, 1);
    EXPECT_NE(restored.err.find(c.error), std::string::npos) << restored.err;
    EXPECT_EQ(std::count(restored.err.begin(), restored.err.end(), '\n'), 1) << restored.err;
    expectSame(snapshot(), applied);
    // Removes the path before writing, because writing into the FIFO would block and a file given
    // to another user would keep that owner. Where the case has already removed the file,
    // fs::remove just returns false. The new file gets its mode from the umask, so the mode is
    // then set to 0600 explicitly.
    fs::remove(staged);
    writeBytes(staged, stagedBytes);
    fs::permissions(staged, fs::perms::owner_read | fs::perms::owner_write);
    writeBytes(manifest, manifestBytes);
    writeBytes(record, recordBytes);
  }
  // Put right again, the same set restores.
  const ProcessOutcome restored = restore({"-backup-dir", set, "-apply"});
  EXPECT_EQ(restored.exitStatus, 0) << restored.err;
}

TEST_F(Restore, RefusesWhatChangedAfterTheApply) {
  struct Case {
    std::string name;
    std::string change;  // run as root after the apply
    std::string error;   // part of the error line
  };
  // The expected errors show the two standards a row is held to. Columns the apply wrote are
  // compared with what it wrote, so 12 is reported against 10.500, and columns it leaves alone are
  // compared with the backup. Texts are printed quoted with backslashes doubled, so the fixture's
  // note \N appears with two.
  const std::vector<Case> cases = {
      {"a put-back column of a final row",
       "UPDATE fleet.vehicle_daily_mileage SET daily_mileage_km = 12 WHERE vin = 'E2ERST01' AND stat_date = '2026-01-01'",
       "final row (vin \"E2ERST01\", stat_date 2026-01-01): daily_mileage_km is 12.000, the apply wrote 10.500"},
      {"a column the apply never writes",
       "UPDATE fleet.vehicle_daily_mileage SET z_note = 'edited' WHERE vin = 'E2ERST01' AND stat_date = '2026-01-02'",
       "final row (vin \"E2ERST01\", stat_date 2026-01-02): z_note is \"edited\", the backup has \"\\\\N\": it "
       "changed after the apply"},
      {"a column of the import's candidate row",
       "UPDATE fleet.vehicle_daily_mileage_source SET quality_status = 'LOW' WHERE source_key = "
       "'JT808:E2ERST02@PLATFORM:z9s_excel' AND stat_date = '2026-02-01'",
       "candidate row (vin \"E2ERST02\", stat_date 2026-02-01, source_key \"JT808:E2ERST02@PLATFORM:z9s_excel\"): "
       "quality_status is \"LOW\", the apply wrote \"OK\": it changed after the apply"},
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
      {"the import's created candidate row deleted",
       "DELETE FROM fleet.vehicle_daily_mileage_source WHERE source_key = 'JT808:E2ERST03@PLATFORM:z9s_excel' "
       "AND stat_date = '2026-05-05'",
       "candidate row (vin \"E2ERST03\", stat_date 2026-05-05, source_key \"JT808:E2ERST03@PLATFORM:z9s_excel\") "
       "is missing"},
      // Two changes: the one of the pair first in key order is named.
      {"the first pair in key order of two that changed",
       "UPDATE fleet.vehicle_daily_mileage_source SET z_note = 'later' WHERE source_key = 'JT808:E2ERST01@10.0.0.2'; "
       "UPDATE fleet.vehicle_daily_mileage SET latest_total_mileage_km = 1 WHERE vin = 'E2ERST01' AND stat_date = '2026-01-02'",
       "final row (vin \"E2ERST01\", stat_date 2026-01-02): latest_total_mileage_km is 1.000, the apply wrote NULL"},
  };
  const std::string inputPath = input("in.csv", "10.5", "0.25", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installFixture();
    // The case's name doubles as its directory name, so it must be unique and hold no slash. With
    // a directory per case, no apply finds an earlier set to move aside.
    const std::string backups = backupDir(c.name);
    applyInItsOwnSecond(inputPath, backups);
    // Runs the statements of `change` one at a time, split at a semicolon followed by a space, so
    // no value in them may contain that pair. For two statements the second pass starts at end +
    // 2; the last one finds no separator, is taken to its end, and `from` becomes the size, which
    // ends the loop.
    for (std::size_t from = 0; from < c.change.size();) {
      const std::size_t end = c.change.find("; ", from);
      db.exec(c.change.substr(from, end == std::string::npos ? std::string::npos : end - from));
      from = end == std::string::npos ? c.change.size() : end + 2;
    }
    expectRefused(backups, c.error);
  }
}

TEST_F(Restore, ValueThatCannotBeKnownExactlyIsRefused) {
  installFixture();
  // NULL in a nullable text column that the apply overwrites: the backup
  // writes it as it writes the text \N.
  db.exec("UPDATE fleet.vehicle_daily_mileage_source SET source_endpoint = NULL "
          "WHERE source_key = 'JT808:E2ERST02@PLATFORM:z9s_excel' AND stat_date = '2026-01-01'");
  const std::string backups = backupDir("backup");
  applyInItsOwnSecond(input("in.csv", "10.5", "0.25", "1"), backups);
  // One value that cannot be told apart is enough to refuse the whole set. It matters because the
  // restore would have to write this column back; the fixture has other candidate rows with a NULL
  // endpoint, which the apply does not overwrite, and they do not stand in the way of a restore.
  expectRefused(backups, "candidate row (vin \"E2ERST02\", stat_date 2026-01-01, source_key "
                         "\"JT808:E2ERST02@PLATFORM:z9s_excel\") cannot be put back exactly: "
                         "source_endpoint holds \\N");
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
  // The restore's own updates of the put-back rows fire the trigger, so the tampering happens
  // inside its transaction and is there to be found when the rows are read back.
  const ProcessOutcome restored = restore({"-backup-dir", backups, "-apply"});
  db.exec("DROP TRIGGER fleet.z9_restore_tamper");
  EXPECT_EQ(restored.exitStatus, 1);
  EXPECT_NE(restored.err.find("verification failed before commit: final row (vin \"E2ERST01\", "
                              "stat_date 2026-01-01) does not read as its backup: z_note is \"tampered\""),
            std::string::npos)
      << restored.err;
  // The tables are as the apply left them and not half restored, so the failed verification undid
  // the writes made before it.
  expectSame(snapshot(), applied);
}

TEST_F(Restore, AccountOfTheImportCannotRestore) {
  installFixture();
  const std::string backups = backupDir("backup");
  applyInItsOwnSecond(input("in.csv", "10.5", "0.25", "1"), backups);
  const Snapshot applied = snapshot();
  ProcessOptions options;
  options.environment["MYSQL_DSN"] = testdb::env("TESTDB_APP_DSN");
  // Started directly because restore() would connect with the restore's account. A restore has to
  // delete the rows the apply created, and that is the right the server denies to the import's
  // account.
  const ProcessOutcome restored = runProcess(restorer, {"-backup-dir", backups, "-apply"}, options);
  EXPECT_EQ(restored.exitStatus, 1);
  EXPECT_NE(restored.err.find("DELETE command denied"), std::string::npos) << restored.err;
  // The server's refusal names no step; the restore's error line does.
  EXPECT_TRUE(restored.err.starts_with("restoring: ")) << restored.err;
  expectSame(snapshot(), applied);
}

}  // namespace
