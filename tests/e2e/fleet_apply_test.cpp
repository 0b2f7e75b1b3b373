// Apply mode through the built executable: backups first, then the verified
// transaction, against the throwaway server.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "fleet_db.h"
#include "input_fixture.h"
#include "platform/sha256.h"
#include "run_process.h"
#include "saved_data_source_row.h"
#include "temp_dir.h"

namespace {

const std::string program = Z9_EXECUTABLE;


constexpr std::string_view header = inputHeader;


// Each test starts from the same few rows of two mapped vehicles and one unmapped VIN, runs the
// program with the application's own DSN, and then compares tables, output and backup files with
// exact values. Every VIN it adds begins with E2EAPP, which is how removeFixture finds the rows
// again, including those an apply wrote.
class FleetApply : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what an aborted run left, which could otherwise collide with the inserts below or
    // change the row counts.
    removeFixture();
    db.exec("INSERT INTO fleet.vehicle (vin, plate) VALUES ('E2EAPP01', 'E2E-AP1'), ('E2EAPP02', 'E2E-AP2')");
    // Rows of the staged pairs from other sources, and rows the apply must
    // leave alone: another protocol, an unselected source, a pair not staged.
    db.exec(R"(INSERT INTO fleet.vehicle_daily_mileage
        (vin, stat_date, protocol, source_id, daily_mileage_km, latest_total_mileage_km, updated_at) VALUES
        ('E2EAPP01', '2026-01-01', 'JT808', 5, 7.5, 1234.5, '2026-07-01 00:00:00'),
        ('E2EAPP01', '2026-01-02', 'GBT32960', 5, 7.5, 1234.5, '2026-07-01 00:00:00'),
        ('E2EAPP77', '2026-01-01', 'JT808', 5, 7.5, NULL, '2026-07-01 00:00:00'))");
    // The candidate of 2026-01-02 carries is_selected 2 and that of 2026-01-03 carries 0, so the
    // tests cover a selected value other than 1 and a row that is already unselected.
    db.exec(R"(INSERT INTO fleet.vehicle_daily_mileage_source
        (vin, stat_date, protocol, source_key, source_ip, daily_mileage_km, sample_count, quality_status, is_selected) VALUES
        ('E2EAPP01', '2026-01-01', 'JT808', 'JT808:E2EAPP01@10.0.0.1', '10.0.0.1', 7.5, 3, 'OK', 1),
        ('E2EAPP01', '2026-01-02', 'JT808', 'JT808:E2EAPP01@10.0.0.1', '10.0.0.1', 7.5, 3, 'OK', 2),
        ('E2EAPP01', '2026-01-03', 'JT808', 'JT808:E2EAPP01@10.0.0.2', '10.0.0.2', 7.5, 3, 'OK', 0),
        ('E2EAPP01', '2026-01-01', 'GBT32960', 'GBT32960:E2EAPP01@10.0.0.4', '10.0.0.4', 7.5, 3, 'OK', 1),
        ('E2EAPP77', '2026-01-01', 'JT808', 'JT808:E2EAPP77@10.0.0.1', '10.0.0.1', 7.5, 3, 'OK', 1))");
    // An empty first-seen time lets a test see it filled in, and a last-seen time after the
    // imported period lets it see that the apply does not move it back.
    db.exec("UPDATE fleet.vehicle_data_source SET first_seen_at = NULL, latest_seen_at = '2026-09-01 08:00:00' "
            "WHERE id = 661200");
  }

  void TearDown() override {
    removeFixture();
    // Undoes the narrower column of the verification test, also when that test stops early. For
    // the other tests it changes nothing.
    db.exec("ALTER TABLE fleet.vehicle_daily_mileage MODIFY daily_mileage_km decimal(12,3) NOT NULL");
  }

  void removeFixture() {
    db.exec("DELETE FROM fleet.vehicle WHERE vin LIKE 'E2EAPP%'");
    db.exec("DELETE FROM fleet.vehicle_daily_mileage WHERE vin LIKE 'E2EAPP%'");
    db.exec("DELETE FROM fleet.vehicle_daily_mileage_source WHERE vin LIKE 'E2EAPP%'");
  }

  // TZ is fixed to UTC while the backups are expected to show +08:00, so the tests would notice
  // times that follow the environment's zone.
  ProcessOutcome run(const std::vector<std::string>& arguments) {
    ProcessOptions options;
    options.environment["MYSQL_DSN"] = testdb::env("TESTDB_APP_DSN");
    options.environment["TZ"] = "UTC";
    return runProcess(program, arguments, options);
  }

  // With the defaults, 181 days of 10.5 km give 1900.5 and 181 days of 0.25 km give 45.25, which
  // is the total of 1945.75 the tests expect. Calling it again overwrites the same file name in
  // the test's directory.
  std::string input(std::string_view mileage1 = "10.5", std::string_view mileage2 = "0.25") {
    return dir.write("fleet.csv", std::string(header) + periodRows("E2E-AP1", mileage1) +
                                      periodRows("E2E-AP2", mileage2));
  }

  // Every apply stamps the data-source row. Declared first, so that it is
  // put back once db has let go of its locks.
  SavedDataSourceRow savedSource_;
  FleetDb db;
  TempDir dir;
};

TEST_F(FleetApply, WritesBackupsThenTheVerifiedRows) {
  const std::string backups = (dir.path() / "backups").string();
  const std::string in = input();
  // The second round applies the same file over the rows of the first. Equal output in both rounds
  // shows that a repeated apply neither adds rows nor changes totals.
  for (int round = 0; round < 2; ++round) {
    // The trailing slashes must not reach the output, where the paths are expected with a single
    // slash after the directory.
    const ProcessOutcome outcome = run({"-input", in, "-apply", "-backup-dir", backups + "//"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
    const std::string out = outcome.out;
    EXPECT_NE(out.find("{\n  \"mode\": \"apply\",\n"), std::string::npos) << out;
    // 362 is two vehicles times 181 days. The closing braces are doubled because the text passes
    // through fmt::format.
    EXPECT_NE(out.find(fmt::format(R"(  "backup_final": "{0}/vehicle_daily_mileage_before.csv.gz",
  "backup_candidates": "{0}/vehicle_daily_mileage_source_before.csv.gz",
  "final_matched_rows": 362,
  "final_total_km": 1945.75,
  "candidate_matched_rows": 362,
  "other_selected_rows": 0,
  "source_id": 661200
}})",
                                   backups)),
              std::string::npos)
        << out;
  }

  // Every staged pair: one final row of this source with the staged mileage.
  EXPECT_EQ(db.rows("SELECT COUNT(*), SUM(source_id = 661200), SUM(latest_total_mileage_km IS NULL), "
                    "SUM(daily_mileage_km) FROM fleet.vehicle_daily_mileage "
                    "WHERE vin IN ('E2EAPP01', 'E2EAPP02') AND protocol = 'JT808'"),
            (std::vector<std::vector<std::string>>{{"362", "362", "362", "1945.750"}}));
  // One selected candidate row of the import for every staged pair.
  EXPECT_EQ(db.rows("SELECT COUNT(*), MIN(source_ip), MIN(source_endpoint), MIN(platform_name), "
                    "SUM(first_total_mileage_km IS NULL AND latest_total_mileage_km IS NULL), MIN(sample_count), "
                    "MIN(TIME(first_event_time)), MIN(TIME(latest_event_time)), MIN(quality_status), "
                    "MIN(quality_reason), SUM(is_selected) FROM fleet.vehicle_daily_mileage_source "
                    "WHERE source_key = CONCAT('JT808:', vin, '@PLATFORM:z9s_excel') AND vin IN ('E2EAPP01', 'E2EAPP02')"),
            (std::vector<std::vector<std::string>>{
                {"362", "manual-z9s-excel", "manual-z9s-excel", "Z9s Excel Override", "362", "1", "00:00:00",
                 "23:59:59", "OK", "manual_z9s_gps_quarterly_import_20260101_20260630_20260728", "362"}}));
  // Other sources of staged pairs unselected; everything else as it was.
  EXPECT_EQ(db.rows("SELECT vin, stat_date, protocol, source_key, is_selected FROM fleet.vehicle_daily_mileage_source "
                    "WHERE source_key NOT LIKE '%z9s_excel' AND vin LIKE 'E2EAPP%' ORDER BY vin, stat_date, protocol, source_key"),
            (std::vector<std::vector<std::string>>{
                {"E2EAPP01", "2026-01-01", "GBT32960", "GBT32960:E2EAPP01@10.0.0.4", "1"},
                {"E2EAPP01", "2026-01-01", "JT808", "JT808:E2EAPP01@10.0.0.1", "0"},
                {"E2EAPP01", "2026-01-02", "JT808", "JT808:E2EAPP01@10.0.0.1", "0"},
                {"E2EAPP01", "2026-01-03", "JT808", "JT808:E2EAPP01@10.0.0.2", "0"},
                {"E2EAPP77", "2026-01-01", "JT808", "JT808:E2EAPP77@10.0.0.1", "1"},
            }));
  // The pair E2EAPP01, 2026-01-02 exists under both protocols after the apply, and the GBT32960
  // row must keep its source 5 and its 7.5 km.
  EXPECT_EQ(db.rows("SELECT protocol, source_id, daily_mileage_km FROM fleet.vehicle_daily_mileage "
                    "WHERE (vin = 'E2EAPP01' AND protocol <> 'JT808') OR vin = 'E2EAPP77'"),
            (std::vector<std::vector<std::string>>{{"GBT32960", "5", "7.500"}, {"JT808", "5", "7.500"}}));
  // The data source is stamped; a later last-seen time stays.
  EXPECT_EQ(db.rows("SELECT first_seen_at, latest_seen_at, latest_source_endpoint, platform_name, source_code, "
                    "source_kind, trust_priority, enabled FROM fleet.vehicle_data_source WHERE id = 661200"),
            (std::vector<std::vector<std::string>>{{"2026-01-01 00:00:00", "2026-09-01 08:00:00", "manual-z9s-excel",
                                                    "Z9s Excel Override", "z9s_excel", "PLATFORM", "0", "1"}}));

  // The backups of the second run hold the rows the first run wrote.
  const std::string finalBackup = gunzipFile(backups + "/vehicle_daily_mileage_before.csv.gz");
  EXPECT_TRUE(finalBackup.starts_with("id,vin,stat_date,protocol,source_id,daily_mileage_km,"
                                      "latest_total_mileage_km,updated_at\n"))
      << finalBackup.substr(0, 200);
  // One header line and 362 rows. Before the first run just one final row matched the staged
  // pairs, so a backup left over from that run would have two lines.
  EXPECT_EQ(std::count(finalBackup.begin(), finalBackup.end(), '\n'), 363);
  struct stat info {};
  ASSERT_EQ(::stat(backups.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries. The program made this directory
  // itself, as nothing here creates it beforehand.
  EXPECT_EQ(info.st_mode & 0777, 0700);
  ASSERT_EQ(::stat((backups + "/vehicle_daily_mileage_source_before.csv.gz").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
}

// A file that cannot be opened gives an empty string and no error, so a missing file shows up as a
// failed comparison in the caller.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// On failure it returns a text that cannot equal a hex digest, so the caller's comparison fails
// and prints the reason.
std::string sha256Of(const std::string& bytes) {
  auto hash = Sha256::create();
  if (!hash) return "error: " + hash.error().text;
  hash->update(std::span<const char>(bytes.data(), bytes.size()));
  return hash->hexDigest();
}

// Directory iteration has no defined order, so the names are sorted to compare with a sorted list.
// Subdirectories are listed by name but not entered, and a missing directory throws.
std::vector<std::string> namesIn(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The manifest's member `key` of the file entry `name`, as its JSON text.
std::string manifestFileMember(const std::string& manifest, std::string_view name, std::string_view key) {
  // Works on the text without parsing JSON: it takes the first `key` after the entry's name, so
  // the name must come before the other members and the entry must contain the key. The added 4
  // skips two quotes, a colon and a space, so for "rows": 362, the result is 362. A string value
  // keeps its quotes, and a comma inside it would cut it short.
  const std::size_t entry = manifest.find(fmt::format("\"name\": \"{}\"", name));
  if (entry == std::string::npos) return "no entry for " + std::string(name);
  const std::size_t member = manifest.find(fmt::format("\"{}\": ", key), entry);
  const std::size_t end = manifest.find_first_of(",\n", member);
  return manifest.substr(member + key.size() + 4, end - member - key.size() - 4);
}

// Checks one backup set against itself, with the manifest's row counts and digests compared to the
// files beside it, then applies again and checks that the first set survives unchanged in a
// subdirectory.
TEST_F(FleetApply, WritesASelfDescribingSetAndMovesAnEarlierOneAsideWhole) {
  const std::string backups = (dir.path() / "backups").string();
  const std::string in = input();
  const std::vector<std::string> setNames = {
      "apply_outcome.json", "backup_manifest.json", "import_staged_rows.csv.gz", "vehicle_daily_mileage_before.csv.gz",
      "vehicle_daily_mileage_source_before.csv.gz", "vehicle_data_source_before.csv.gz"};

  ProcessOutcome outcome = run({"-input", in, "-apply", "-backup-dir", backups});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  // Fatal, since the checks below open these files by name. The list is in sorted order because
  // namesIn sorts.
  ASSERT_EQ(namesIn(backups), setNames);
  const std::string manifest = fileBytes(backups + "/backup_manifest.json");
  // Fixes the order and layout of the manifest's opening members up to the file list; the values
  // that differ by server or run are matched by shape.
  EXPECT_TRUE(std::regex_search(
      manifest, std::regex("^\\{\n  \"format\": \"z9-mileage-history-20260724 backup set\",\n"
                           "  \"format_version\": 2,\n  \"tool_version\": \"[0-9.]+\",\n"
                           "  \"apply_id\": \"[0-9a-f]{32}\",\n  \"database\": \"fleet\",\n"
                           "  \"server\": \\{\n    \"hostname\": \"[^\"]+\",\n    \"port\": [0-9]+,\n"
                           "    \"version\": \"[^\"]+\"\n  \\},\n"
                           "  \"started_at\": \"[0-9]{4}-[0-9]{2}-[0-9]{2}T[^\"]+\",\n"
                           "  \"staged_collation\": \"utf8mb4_0900_ai_ci\",\n  \"files\": \\[\n")))
      << manifest;
  // After the commit, the record of it, naming the manifest's apply.
  std::smatch applyId;
  // Fatal because the capture is used below. The match refers into `manifest`, which therefore has
  // to stay alive and unchanged.
  ASSERT_TRUE(std::regex_search(manifest, applyId, std::regex("\"apply_id\": \"([0-9a-f]{32})\"")));
  EXPECT_EQ(fileBytes(backups + "/apply_outcome.json"),
            "{\n  \"apply_id\": \"" + applyId[1].str() + "\",\n  \"outcome\": \"committed\"\n}\n");
  struct Want {
    std::string name;
    // Kept as text to compare with the manifest's JSON directly, and turned into a number for the
    // line count.
    std::string rows;
    // A prefix of the unpacked file. For the staged rows it runs on into the first data row, which
    // also fixes the time offset and the three decimals.
    std::string header;
  };
  // The first apply finds one final row and three candidate rows of the
  // staged pairs; it stages 181 days of two vehicles.
  const std::vector<Want> wants = {
      {"vehicle_daily_mileage_before.csv.gz", "1", "id,vin,stat_date,protocol,source_id,daily_mileage_km,"},
      {"vehicle_daily_mileage_source_before.csv.gz", "3", "id,vin,stat_date,protocol,source_key,"},
      {"vehicle_data_source_before.csv.gz", "1", "id,"},
      {"import_staged_rows.csv.gz", "362", "vin,stat_date,daily_mileage_km\nE2EAPP01,2026-01-01T00:00:00+08:00,10.500\n"},
  };
  for (const Want& want : wants) {
    const std::string path = backups + "/" + want.name;
    EXPECT_EQ(manifestFileMember(manifest, want.name, "rows"), want.rows) << want.name;
    // The digest covers the compressed file as stored, so it is taken before unpacking; the quotes
    // are those manifestFileMember leaves on.
    EXPECT_EQ(manifestFileMember(manifest, want.name, "sha256"), "\"" + sha256Of(fileBytes(path)) + "\"")
        << want.name;
    const std::string text = gunzipFile(path);
    EXPECT_TRUE(text.starts_with(want.header)) << want.name << ": " << text.substr(0, 200);
    // Each row is one line and the header adds one, so 362 rows give 363 newlines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::stol(want.rows) + 1) << want.name;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600) << want.name;
  }

  // A later apply moves the whole earlier set into a subdirectory of its
  // own; a file of it keeps its bits for the file that replaces it.
  ASSERT_EQ(::chmod((backups + "/import_staged_rows.csv.gz").c_str(), 0640), 0);
  // The mode set just above differs from the usual 0600, so the check at the end can tell a mode
  // carried over from a default one.
  outcome = run({"-input", in, "-apply", "-backup-dir", backups});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  std::vector<std::string> now = namesIn(backups);
  // The six files of the new set plus the one subdirectory that holds the earlier set.
  ASSERT_EQ(now.size(), setNames.size() + 1) << fmt::format("{}", fmt::join(now, " "));
  // A name such as set-20260102T030405Z matches; regex_match requires the whole name to fit.
  const auto subdirectory = std::find_if(now.begin(), now.end(), [](const std::string& name) {
    return std::regex_match(name, std::regex("set-[0-9]{8}T[0-9]{6}Z"));
  });
  ASSERT_NE(subdirectory, now.end()) << fmt::format("{}", fmt::join(now, " "));
  // Copied before the erase, which invalidates the iterator and removes the string it points to.
  const std::string moved = *subdirectory;
  now.erase(subdirectory);
  EXPECT_EQ(now, setNames);
  EXPECT_EQ(namesIn(backups + "/" + moved), setNames);
  // The moved manifest is the same byte for byte, while the new one must differ, as it describes
  // another apply.
  EXPECT_EQ(fileBytes(backups + "/" + moved + "/backup_manifest.json"), manifest);
  EXPECT_NE(fileBytes(backups + "/backup_manifest.json"), manifest);
  struct stat info {};
  ASSERT_EQ(::stat((backups + "/" + moved).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700);
  ASSERT_EQ(::stat((backups + "/import_staged_rows.csv.gz").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640);
}

TEST_F(FleetApply, SecondApplyIntoALockedDirectoryIsRefusedBeforeAnyChange) {
  struct Case {
    std::string name;
    // Also picks the directory name: -1, 0 and 1 give backups-0, backups-1 and backups-2, so that
    // no case meets the directory of another.
    int mark;  // the byte the holder marks its lock on; -1: none yet
    std::string holder;
  };
  const std::vector<Case> cases = {
      {"an apply", 0, "another apply is writing its backups there"},
      {"a restore", 1, "a restore is reading the backups there"},
      {"a holder that has not marked its lock yet", -1,
       "another apply is writing its backups there, or a restore is reading them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string backups = (dir.path() / ("backups-" + std::to_string(c.mark + 1))).string();
    std::filesystem::create_directory(backups);
    std::filesystem::permissions(backups, std::filesystem::perms::owner_all);
    // The lock the other run holds, marked as it marks it.
    const int held = ::open(backups.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // LOCK_NB makes a lock that is already taken fail at once instead of hanging the test. The
    // lock belongs to this open directory, and O_CLOEXEC keeps the child from inheriting it, so
    // the program meets it as a stranger's.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    if (c.mark >= 0) {
      // Zeroed because F_OFD_SETLK requires l_pid to be 0.
      struct flock range {};
      // A read lock, since a write lock needs a descriptor open for writing and a directory cannot
      // be opened that way.
      range.l_type = F_RDLCK;
      range.l_whence = SEEK_SET;
      range.l_start = c.mark;
      // One byte alone, so that byte 0 and byte 1 stay distinct marks.
      range.l_len = 1;
      ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &range), 0);
    }
    const auto before = db.checksums();

    // The lock is held until the program has ended; closing `held` earlier would let the apply
    // through.
    const ProcessOutcome outcome = run({"-input", input(), "-apply", "-backup-dir", backups});
    ::close(held);
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.err, "backup directory " + backups + ": " + c.holder + "\n");
    EXPECT_EQ(db.checksums(), before);
    // The refusal comes before any backup file is created, not just before the tables change.
    EXPECT_TRUE(std::filesystem::is_empty(backups));
  }
}

// Uses the -apply=true spelling of the flag and looks at the first backup, which must show the
// rows as SetUp wrote them.
TEST_F(FleetApply, FirstBackupHoldsTheRowsBeforeTheApply) {
  const std::string backups = (dir.path() / "b").string();
  const ProcessOutcome outcome = run({"-input", input(), "-apply=true", "-backup-dir", backups});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  const std::string finalBackup = gunzipFile(backups + "/vehicle_daily_mileage_before.csv.gz");
  // The whole text must match, so a second row, such as the GBT32960 one or that of E2EAPP77,
  // would fail it. The id is left open because the server assigns it. The stored time 2026-07-01
  // 00:00:00 appears with the same clock time and +08:00 added.
  static const std::regex row(R"(^id,vin,stat_date,protocol,source_id,daily_mileage_km,latest_total_mileage_km,updated_at
\d+,E2EAPP01,2026-01-01T00:00:00\+08:00,JT808,5,7\.500,1234\.500,2026-07-01T00:00:00\+08:00
$)");
  EXPECT_TRUE(std::regex_match(finalBackup, row)) << finalBackup;
  const std::string candidates = gunzipFile(backups + "/vehicle_daily_mileage_source_before.csv.gz");
  // The three include the unselected row of 2026-01-03: candidates are backed up whatever their
  // is_selected value.
  EXPECT_EQ(std::count(candidates.begin(), candidates.end(), '\n'), 4) << candidates;  // header and three JT808 rows
}

TEST_F(FleetApply, VerificationFailureLeavesEveryTableAsItWas) {
  // A final table that keeps two decimals cannot hold the staged 1.234.
  db.exec("ALTER TABLE fleet.vehicle_daily_mileage MODIFY daily_mileage_km decimal(12,2) NOT NULL");
  // Taken after the ALTER, so that the narrower column is part of the state to compare with.
  const auto before = db.checksums();
  const std::string backups = (dir.path() / "b").string();
  // 1.234 is stored as 1.23, so the 181 rows of the first vehicle no longer equal their staged
  // values, while 2 fits in two decimals. That gives final=181 against stage=362.
  const ProcessOutcome outcome = run({"-input", input("1.234", "2"), "-apply", "-backup-dir", backups});
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_EQ(outcome.err, "verification failed before commit: stage=362 final=181 candidates=362 other_selected=0\n");
  EXPECT_EQ(outcome.out, "");
  // The rows had been written when the check failed, so equal checksums show that the transaction
  // was rolled back.
  EXPECT_EQ(db.checksums(), before);
  struct stat info {};
  // The backups are finished before the transaction and stay in place when it fails.
  EXPECT_EQ(::stat((backups + "/vehicle_daily_mileage_before.csv.gz").c_str(), &info), 0);
  EXPECT_EQ(::stat((backups + "/vehicle_daily_mileage_source_before.csv.gz").c_str(), &info), 0);
}

TEST_F(FleetApply, FailsBeforeAnyBackup) {
  // A regular file where the backup directory should go, so that it cannot be created.
  const std::string taken = dir.write("taken", "a file");
  const auto before = db.checksums();
  struct Case {
    std::string input;
    std::string backupDir;
    std::string error;
  };
  // The second input has well-formed rows, but its plate belongs to no vehicle, so nothing can be
  // staged.
  const std::vector<Case> cases = {
      {input(), taken, "mkdir " + taken + ": not a directory"},
      {dir.write("unmapped.csv", std::string(header) + periodRows("E2E-NOBODY", "1")), (dir.path() / "x").string(),
       "nothing to apply: no input plate maps to exactly one VIN"},
  };
  for (const Case& c : cases) {
    const ProcessOutcome outcome = run({"-input", c.input, "-apply", "-backup-dir", c.backupDir});
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.err, c.error + "\n");
    EXPECT_EQ(outcome.out, "");
  }
  // One comparison covers both cases, as neither may change a table.
  EXPECT_EQ(db.checksums(), before);
  // The directory is made before the stage load, so that an apply that
  // cannot write its backups fails before it; a later failure leaves it
  // empty.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "x"));
}

// Puts a link under the name of the first backup file; the program must refuse to open it and must
// not write to the file it points to.
TEST_F(FleetApply, BackupThroughASymbolicLinkIsRefused) {
  const std::string backups = (dir.path() / "b").string();
  std::filesystem::create_directory(backups);
  const std::string target = dir.write("precious", "keep me");
  std::filesystem::create_symlink(target, backups + "/vehicle_daily_mileage_before.csv.gz");
  const auto before = db.checksums();
  const ProcessOutcome outcome = run({"-input", input(), "-apply", "-backup-dir", backups});
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_EQ(outcome.err, "backup final rows: open " + backups +
                             "/vehicle_daily_mileage_before.csv.gz: too many levels of symbolic links\n");
  EXPECT_EQ(db.checksums(), before);
  // The target keeps its content, so it was neither truncated nor overwritten before the refusal.
  std::ifstream kept(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
}

}  // namespace
