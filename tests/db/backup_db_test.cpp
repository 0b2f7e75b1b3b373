// Backups of real query results: the file's bytes after decompression, the
// two backup queries over a stage, and what happens to the file on reruns,
// planted links and failures.

#include "backupset/backup_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "db/db_client.h"
#include "db/dsn.h"
#include "platform/file_source.h"
#include "platform/gzip_source.h"
#include "platform/paths.h"
#include "platform/sha256.h"
#include "temp_dir.h"
#include "testdb_connection.h"
#include "testdb_env.h"

namespace {

using namespace std::chrono_literals;

// A new limit of 60 seconds starts at the moment of the call, so tests call this again for each
// database step instead of sharing one deadline across a whole test.
Deadline soon() { return Deadline::after(60s); }

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string and no error, so callers compare the result with known content or check its size.
std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The decompressed content, or "error: ..." when the file is no complete
// gzip stream (trailing bytes after the member included).
std::string gunzipFile(const std::string& path) {
  auto file = FileSource::open(path);
  if (!file) return "error: " + file.error().text;
  // The gzip source takes over the opened file by move, so `file` must not be used after this
  // line.
  auto gzip = GzipSource::open(std::move(*file));
  if (!gzip) return "error: " + gzip.error().text;
  std::string out;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    // An error part way returns the error text and drops what was decompressed so far, so a
    // cut-off file cannot pass for its own first part. A read of zero bytes is the regular end.
    auto got = (*gzip)->read(buffer);
    if (!got) return "error: " + got.error().text;
    if (*got == 0) return out;
    out.append(buffer.data(), *got);
  }
}

// backupQuery into the file `path`, through its directory as the run does.
Result<BackupFileFacts> backupTo(Connection& connection, const std::string& path, std::string_view query) {
  // A path such as "/tmp/x/formats.csv.gz" is split into the directory "/tmp/x", which is opened
  // first, and the name "formats.csv.gz", which backupQuery gets together with that open
  // directory.
  const std::filesystem::path file(path);
  auto directory = Directory::open(file.parent_path().string(), Directory::LastLink::refuse);
  if (!directory) return failure(directory.error());
  return backupQuery(soon(), connection, *directory, file.filename().string(), query);
}

// lstat describes a symbolic link itself and not its target. The mask drops the file type and
// keeps the permission, set-id and sticky bits: 0100640 becomes 0640. A missing file gives 0,
// which matches none of the modes the tests expect.
mode_t permissionBits(const std::string& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// The umask can only be read by setting it, so it is 0 for a moment and then put back. It belongs
// to the whole process: a file created by another thread in between would get its mode unmasked.
mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The stage table exactly as the import creates it.
void createStage(Connection& connection) {
  // A temporary table belongs to its connection, so this only clears a stage made earlier on the
  // same one. The TEMPORARY keyword keeps the statement away from a permanent table of that name.
  testdb::exec(connection, "DROP TEMPORARY TABLE IF EXISTS tmp_z9_mileage_import");
  testdb::exec(
      connection,
      "CREATE TEMPORARY TABLE tmp_z9_mileage_import ("
      "vin varchar(32) NOT NULL, plate varchar(32) NOT NULL, stat_date date NOT NULL, "
      "daily_mileage_km decimal(18,3) NOT NULL, "
      "PRIMARY KEY (vin, stat_date), KEY idx_tmp_plate (plate), KEY idx_tmp_date (stat_date)"
      ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci");
}

// Both header constants end in the line break, because they also serve as the complete expected
// file when a query finds no row. Their column order has to follow the select list of the matching
// query.
constexpr std::string_view finalHeader =
    "id,vin,stat_date,protocol,source_id,daily_mileage_km,latest_total_mileage_km,updated_at\n";
constexpr std::string_view candidateHeader =
    "id,vin,stat_date,protocol,source_key,source_ip,source_endpoint,platform_name,"
    "first_total_mileage_km,latest_total_mileage_km,daily_mileage_km,sample_count,"
    "first_event_time,latest_event_time,quality_status,quality_reason,is_selected\n";

// A table with a column of every type whose text has its own rule, dropped
// again whatever the test's outcome.
class BackupFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    // The connection is opened here and not in a constructor, so a failed connect leaves root_
    // empty and TearDown has nothing to clean up.
    root_.emplace(testdb::connect("TESTDB_ROOT_DSN"));
    // A run that was killed before TearDown leaves its table behind, and without this the CREATE
    // below would fail.
    testdb::exec(*root_, "DROP TABLE IF EXISTS z9_backup_formats");
    testdb::exec(*root_,
                 "CREATE TABLE z9_backup_formats ("
                 "id int NOT NULL PRIMARY KEY, txt varchar(64) NULL, num decimal(12,3) NULL, "
                 "dbl double NULL, flt float NULL, d date NULL, dt datetime(3) NULL, "
                 "ts timestamp NULL, big bigint unsigned NULL, neg bigint NULL, yr year NULL, "
                 "zf int(4) unsigned zerofill NULL, raw varbinary(8) NULL"
                 ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
  }
  void TearDown() override {
    // The result is discarded on purpose: a failed cleanup should not change the verdict of the
    // test, and SetUp drops the table again anyway.
    if (root_) (void)root_->exec(soon(), "DROP TABLE IF EXISTS z9_backup_formats");
  }

  std::optional<Connection> root_;
  TempDir dir_;
};

TEST_F(BackupFormats, FileIsOneGzipMemberOfTheExactCsvText) {
  // Zero dates and month or day 0 only get in without the strict modes.
  testdb::exec(*root_, "SET SESSION sql_mode = ''");
  // Row 1 is NULL wherever the column allows it, and row 2 has an empty text, so the two must stay
  // apart in the file. The big integers are the largest unsigned and the smallest signed 64-bit
  // values, which a detour through the wrong integer type or a double would damage. The byte FF in
  // x'41FF42' is not valid UTF-8 and must come through unchanged.
  testdb::exec(
      *root_,
      "INSERT INTO z9_backup_formats (id, txt, num, dbl, flt, d, dt, ts, big, neg, yr, zf, raw) "
      "VALUES (1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
      "(2, '', 1234567.000, 1234567, 0.1, '2026-01-01', '2026-03-15 08:30:00.120', "
      " '2026-03-15 08:30:00', 18446744073709551615, -9223372036854775808, 2026, 42, "
      " x'41FF42'), "
      "(3, 'say \"hi\", ok', -0.500, 100000, 1234567, '0000-00-00', "
      " '0000-00-00 00:00:00.000', NULL, 0, 0, 0, 0, x'')");
  // The backslashes pass two readers. C++ turns `\\r\\n` into `\r\n`, which the server then stores
  // as a real carriage return and line feed; `\\\\.` reaches the server as `\\.` and is stored as
  // the two characters `\.`. Rows 5 to 10 each vary just the text, to pin down when a field is
  // quoted.
  testdb::exec(*root_,
               "INSERT INTO z9_backup_formats (id, txt, dbl, d, dt) VALUES "
               "(4, 'line1\\r\\nline2', 0.00001, '2026-00-00', '2026-03-00 10:00:00.500'), "
               "(5, ' lead', 123456.7, '2026-05-00', NULL), "
               "(6, '\\tlead', NULL, NULL, NULL), "
               "(7, '\\\\.', NULL, NULL, NULL), "
               "(8, 'a\\\\.b', NULL, NULL, NULL), "
               "(9, 'in side ', NULL, NULL, NULL), "
               "(10, '\\\\N', NULL, NULL, NULL)");

  const std::string path = (dir_.path() / "formats.csv.gz").string();
  auto written = backupTo(*root_, path, "SELECT * FROM z9_backup_formats ORDER BY id");
  ASSERT_TRUE(written) << written.error().text;

  const std::string bytes = readBytes(path);
  ASSERT_GE(bytes.size(), 10u);
  // This is the fixed gzip header: the two magic bytes, method 8 for deflate, no flags, a zero
  // modification time, no extra flags and 255 for an unknown system. The length 10 must be given,
  // since a string built from the literal alone would stop at the first zero byte.
  EXPECT_EQ(bytes.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));

  // Trailing zeros of a fraction go, so .120 becomes .12. A zero month or day counts backwards:
  // 2026-00-00 is day 0 of December 2025, hence 2025-11-30, and 2026-03-00 is 2026-02-28; the
  // all-zero date becomes year 1 in UTC. Quotes appear for a comma, quote, line break, leading
  // space or tab, and for a field that is exactly `\.`, but not for `a\.b` or a trailing space.
  // The literal is split after \xff because B would be read as another hex digit.
  const std::string want =
      "id,txt,num,dbl,flt,d,dt,ts,big,neg,yr,zf,raw\n"
      "1,\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N\n"
      "2,,1234567.000,1.234567e+06,0.1,2026-01-01T00:00:00+08:00,2026-03-15T08:30:00.12+08:00,"
      "2026-03-15T08:30:00+08:00,18446744073709551615,-9223372036854775808,2026,42,A\xff" "B\n"
      // The server sends FLOAT 1234567 as its six digits, 1234570.
      "3,\"say \"\"hi\"\", ok\",-0.500,100000,1.23457e+06,0001-01-01T00:00:00Z,"
      "0001-01-01T00:00:00Z,\\N,0,0,0,0,\n"
      "4,\"line1\r\nline2\",\\N,1e-05,\\N,2025-11-30T00:00:00+08:00,2026-02-28T10:00:00.5+08:00,"
      "\\N,\\N,\\N,\\N,\\N,\\N\n"
      "5,\" lead\",\\N,123456.7,\\N,2026-04-30T00:00:00+08:00,\\N,\\N,\\N,\\N,\\N,\\N,\\N\n"
      "6,\"\tlead\",\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N\n"
      "7,\"\\.\",\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N\n"
      "8,a\\.b,\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N\n"
      "9,in side ,\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N\n"
      "10,\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N,\\N\n";
  EXPECT_EQ(gunzipFile(path), want);
}

// The two backup queries on the application account, inside a transaction
// that is rolled back, so the mileage tables end as they began.
TEST(BackupQueries, SelectTheJt808RowsOfTheStagedPairsInOrder) {
  Connection app = testdb::connect("TESTDB_APP_DSN");
  createStage(app);
  // The mileage rows are inserted after this point. If an ASSERT leaves the test early, the
  // transaction object is dropped without a commit, which rolls the rows back as well.
  auto transaction = app.begin(soon());
  ASSERT_TRUE(transaction) << transaction.error().text;

  const std::string a = "Z9BKTESTVIN00001";
  const std::string b = "Z9BKTESTVIN00002";
  // The staged pairs are a on 1 January and b on 2 January. The rows inserted next also use these
  // vehicles on other dates and with another protocol, to show that date and protocol both take
  // part in the match.
  testdb::exec(app,
               "INSERT INTO tmp_z9_mileage_import VALUES (?, 'A-1', '2026-01-01', 10.5), "
               "(?, 'B-2', '2026-01-02', 12.5)",
               {a, b});
  // Inserted out of order; only JT808 rows of staged pairs belong in the backups.
  testdb::exec(app,
               "INSERT INTO vehicle_daily_mileage (vin, stat_date, protocol, source_id, "
               "daily_mileage_km, latest_total_mileage_km, updated_at) VALUES "
               "(?, '2026-01-02', 'JT808', 661200, 12.500, 1000.000, '2026-07-01 10:00:00'), "
               "(?, '2026-01-01', 'JT808', NULL, 0.000, NULL, '2026-07-01 09:00:00.000'), "
               "(?, '2026-01-01', 'GB32960', 7, 3.000, NULL, '2026-07-01 09:00:00'), "
               "(?, '2026-01-03', 'JT808', 7, 4.000, NULL, '2026-07-01 09:00:00')",
               {b, a, a, a});
  testdb::exec(
      app,
      "INSERT INTO vehicle_daily_mileage_source (vin, stat_date, protocol, source_key, "
      "source_ip, source_endpoint, platform_name, first_total_mileage_km, "
      "latest_total_mileage_km, daily_mileage_km, sample_count, first_event_time, "
      "latest_event_time, quality_status, quality_reason, is_selected) VALUES "
      "(?, '2026-01-01', 'JT808', 'JT808:Z9BKTESTVIN00001@PLATFORM:z9s_excel', "
      " 'manual-z9s-excel', NULL, 'z9s', NULL, NULL, 10.500, 0, NULL, NULL, 'OK', NULL, 1), "
      "(?, '2026-01-01', 'JT808', 'JT808:Z9BKTESTVIN00001@10.0.0.1', '10.0.0.1', "
      " '10.0.0.1:7001', NULL, 100.000, 109.000, 9.000, 42, '2026-01-01 00:00:05', "
      " '2026-01-01 23:59:50', 'GAP', 'gap, resumed', 0), "
      "(?, '2026-01-01', 'GB32960', 'GB32960:Z9BKTESTVIN00001@10.0.0.9', '10.0.0.9', "
      " NULL, NULL, NULL, NULL, 1.000, 1, NULL, NULL, 'OK', NULL, 0), "
      "(?, '2026-01-02', 'JT808', 'JT808:Z9BKTESTVIN00002@10.0.0.2', '10.0.0.2', "
      " NULL, NULL, NULL, NULL, 12.000, 3, NULL, NULL, 'OK', '', 1), "
      "(?, '2026-01-05', 'JT808', 'JT808:Z9BKTESTVIN00002@10.0.0.2', '10.0.0.2', "
      " NULL, NULL, NULL, NULL, 5.000, 3, NULL, NULL, 'OK', NULL, 1)",
      {a, a, a, b, b});

  // Ids come from the table's counter; read them back rather than guess.
  auto idOf = [&](std::string_view table, const std::string& vin, std::string_view date,
                  std::string_view key) {
    // Table name and key condition are pasted into the statement, as they cannot be parameters,
    // and come from literals in this test. Vehicle and date are bound.
    const std::string sql = std::string("SELECT id FROM ") + std::string(table) +
                            " WHERE vin = ? AND stat_date = ? AND " + std::string(key);
    // A lookup that finds no row is an error too, so a missing test row stops the test here and
    // not later in a confusing text comparison.
    auto row = app.queryRow(soon(), sql, {vin, date});
    if (!row) throw std::runtime_error(sql + ": " + row.error().text);
    return *row->value(0);
  };
  // The protocol condition is needed because a also has a GB32960 row on the same day.
  const std::string finalA = idOf("vehicle_daily_mileage", a, "2026-01-01", "protocol = 'JT808'");
  const std::string finalB = idOf("vehicle_daily_mileage", b, "2026-01-02", "protocol = 'JT808'");
  // Vehicle a has two JT808 sources on this day, so the protocol would not single one out; the end
  // of the source key does.
  const std::string sourceA1 =
      idOf("vehicle_daily_mileage_source", a, "2026-01-01", "source_key LIKE '%@10.0.0.1'");
  const std::string sourceA2 =
      idOf("vehicle_daily_mileage_source", a, "2026-01-01", "source_key LIKE '%@PLATFORM%'");
  const std::string sourceB =
      idOf("vehicle_daily_mileage_source", b, "2026-01-02", "protocol = 'JT808'");

  TempDir dir;
  struct Case {
    std::string_view query;
    std::string_view file;
    std::string want;
  };
  // The row of b was inserted first and yet a is expected first, so the order has to come from the
  // query itself. Text such as `gap, resumed` is quoted for its comma, and the empty
  // quality_reason of b shows as nothing between two commas where a NULL shows as \N.
  const std::vector<Case> cases = {
      {finalBackupQuery, finalBackupName,
       std::string(finalHeader) + finalA +
           ",Z9BKTESTVIN00001,2026-01-01T00:00:00+08:00,JT808,\\N,0.000,\\N,"
           "2026-07-01T09:00:00+08:00\n" +
           finalB +
           ",Z9BKTESTVIN00002,2026-01-02T00:00:00+08:00,JT808,661200,12.500,1000.000,"
           "2026-07-01T10:00:00+08:00\n"},
      {candidateBackupQuery, candidateBackupName,
       std::string(candidateHeader) + sourceA1 +
           ",Z9BKTESTVIN00001,2026-01-01T00:00:00+08:00,JT808,JT808:Z9BKTESTVIN00001@10.0.0.1,"
           "10.0.0.1,10.0.0.1:7001,\\N,100.000,109.000,9.000,42,2026-01-01T00:00:05+08:00,"
           "2026-01-01T23:59:50+08:00,GAP,\"gap, resumed\",0\n" +
           sourceA2 +
           ",Z9BKTESTVIN00001,2026-01-01T00:00:00+08:00,JT808,"
           "JT808:Z9BKTESTVIN00001@PLATFORM:z9s_excel,manual-z9s-excel,\\N,z9s,\\N,\\N,10.500,0,"
           "\\N,\\N,OK,\\N,1\n" +
           sourceB +
           ",Z9BKTESTVIN00002,2026-01-02T00:00:00+08:00,JT808,JT808:Z9BKTESTVIN00002@10.0.0.2,"
           "10.0.0.2,\\N,\\N,\\N,\\N,12.000,3,\\N,\\N,OK,,1\n"},
  };
  for (const Case& c : cases) {
    const std::string path = (dir.path() / c.file).string();
    // The backup runs on the connection that holds the open transaction; another connection would
    // not see the uncommitted rows.
    auto written = backupTo(app, path, c.query);
    ASSERT_TRUE(written) << c.file << ": " << written.error().text;
    EXPECT_EQ(gunzipFile(path), c.want) << c.file;
  }

  // Rolling back explicitly, and not by dropping the object, lets the test notice when the
  // rollback itself fails.
  auto rolledBack = transaction->rollback();
  ASSERT_TRUE(rolledBack) << rolledBack.error().text;
}

TEST(BackupQueries, NoMatchingRowGivesTheHeaderAloneNamedAsTheDsnAsks) {
  struct Case {
    bool columnsWithAlias;
    std::string_view query;
    std::string want;
  };
  // The alias goes in front of the first name and after each comma, so "id,vin" with "m." becomes
  // "m.id,m.vin". The line break at the end gets no alias because no comma precedes it.
  auto aliased = [](std::string_view header, std::string_view alias) {
    std::string out(alias);
    for (char c : header) {
      out.push_back(c);
      if (c == ',') out.append(alias);
    }
    return out;
  };
  const std::vector<Case> cases = {
      {false, finalBackupQuery, std::string(finalHeader)},
      {false, candidateBackupQuery, std::string(candidateHeader)},
      {true, finalBackupQuery, aliased(finalHeader, "m.")},
      {true, candidateBackupQuery, aliased(candidateHeader, "c.")},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // The naming of columns is fixed when the connection is made, so each case opens its own and
    // has to create the stage again.
    Connection app = testdb::connect("TESTDB_APP_DSN", c.columnsWithAlias);
    createStage(app);
    const std::string path = (dir.path() / "backup.csv.gz").string();
    auto written = backupTo(app, path, c.query);
    ASSERT_TRUE(written) << written.error().text;
    EXPECT_EQ(gunzipFile(path), c.want) << "columnsWithAlias " << c.columnsWithAlias;
  }
}

// 1000 rows: more text than the writer's buffer holds.
constexpr std::string_view thousandRows =
    "WITH RECURSIVE t(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM t WHERE n < 1000) "
    "SELECT n FROM t";

// The text is 3895 bytes: 2 for the header and 3893 for the numbers with their line breaks. The
// query has no ORDER BY, so this also expects the rows in the order in which the recursion makes
// them.
std::string thousandRowsText() {
  std::string text = "n\n";
  for (int n = 1; n <= 1000; ++n) text += std::to_string(n) + "\n";
  return text;
}

TEST(BackupFile, RerunTruncatesAndKeepsThePermissionBits) {
  Connection app = testdb::connect("TESTDB_APP_DSN");
  TempDir dir;
  const std::string path = (dir.path() / finalBackupName).string();

  auto first = backupTo(app, path, thousandRows);
  ASSERT_TRUE(first) << first.error().text;
  // A new file starts from 0600 less the umask. With the usual 022 that is still 0600; the mask is
  // applied here so that the test also holds under an unusual one.
  EXPECT_EQ(permissionBits(path), 0600 & ~currentUmask());
  EXPECT_EQ(gunzipFile(path), thousandRowsText());
  // The size has to be taken now, because the second backup writes to the same path.
  const auto firstSize = std::filesystem::file_size(path);

  // 0640 is not a mode that a newly created backup would get, so finding it after the rerun shows
  // that the file was reused and not replaced.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  auto second = backupTo(app, path, "SELECT 'x' AS only_column");
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(permissionBits(path), 0640u);
  // A leftover tail of the first file would read as a broken second member.
  EXPECT_EQ(gunzipFile(path), "only_column\nx\n");
  EXPECT_LT(std::filesystem::file_size(path), firstSize);
}

// The digest is computed independently of the writer, over bytes that were read back from the
// disk.
std::string sha256Of(const std::string& bytes) {
  auto hash = Sha256::create();
  if (!hash) throw std::runtime_error(hash.error().text);
  hash->update(std::span<const char>(bytes.data(), bytes.size()));
  return hash->hexDigest();
}

TEST(BackupFile, FactsGiveTheRecordsAfterTheHeaderAndTheDigestOfTheFileAsWritten) {
  Connection app = testdb::connect("TESTDB_APP_DSN");
  TempDir dir;
  const std::string path = (dir.path() / finalBackupName).string();
  struct Case {
    std::string_view query;
    std::int64_t rows;
  };
  // 1000 rows must count as 1000 and not 1001, which shows that the header is left out. The second
  // query has no row, so its file holds a header and still counts 0.
  for (const Case& c : {Case{thousandRows, 1000}, Case{"SELECT 1 AS n FROM DUAL WHERE FALSE", 0}}) {
    auto facts = backupTo(app, path, c.query);
    ASSERT_TRUE(facts) << facts.error().text;
    EXPECT_EQ(facts->rows, c.rows) << c.query;
    // The digest covers the compressed bytes and not the CSV text inside them.
    EXPECT_EQ(facts->sha256, sha256Of(readBytes(path))) << c.query;
  }
}

TEST(BackupFile, KeptModeIsTheFilesExactPermissionBitsWhateverTheUmask) {
  Connection app = testdb::connect("TESTDB_APP_DSN");
  TempDir dir;
  auto directory = Directory::open(dir.path().string(), Directory::LastLink::refuse);
  ASSERT_TRUE(directory) << directory.error().text;
  // Under 077 a plain create with 0644 would end as 0600, so the expected 0644 can only come from
  // setting the mode exactly.
  const mode_t saved = ::umask(077);
  // backupTo has no parameter for the mode, so this test opens the directory itself and calls
  // backupQuery directly. The umask is restored before the first ASSERT after it, as an early
  // return would leave it changed for later tests.
  auto written = backupQuery(soon(), app, *directory, finalBackupName, "SELECT 1 AS n", mode_t{0644});
  ::umask(saved);
  ASSERT_TRUE(written) << written.error().text;
  EXPECT_EQ(permissionBits((dir.path() / finalBackupName).string()), 0644u);
}

TEST(BackupFile, SymbolicLinkInTheFilesPlaceIsRefused) {
  Connection app = testdb::connect("TESTDB_APP_DSN");
  TempDir dir;
  const std::string target = dir.write("precious", "keep me");
  const std::string path = (dir.path() / finalBackupName).string();
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);

  auto written = backupTo(app, path, "SELECT 1 AS n");
  ASSERT_FALSE(written);
  // The refusal must not harm either side: the next checks find the target's content untouched and
  // the link still in place, neither followed nor replaced.
  EXPECT_EQ(written.error().text, "open " + path + ": too many levels of symbolic links");
  EXPECT_EQ(readBytes(target), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(path));
}

TEST(BackupFile, FailedQueryTouchesNoFile) {
  Connection app = testdb::connect("TESTDB_APP_DSN");
  TempDir dir;
  const std::string absent = (dir.path() / "absent.csv.gz").string();
  const std::string existing = dir.write("existing.csv.gz", "old backup");
  // 0644 differs from the mode of a new backup, so a file that was recreated would show in the
  // last check.
  ASSERT_EQ(::chmod(existing.c_str(), 0644), 0);

  // The missing path shows that a failed query creates nothing, the existing one that it does not
  // empty an older backup. Both hold only while the query is sent before the file is opened.
  for (const std::string& path : {absent, existing}) {
    // No stage table on this connection.
    auto written = backupTo(app, path, finalBackupQuery);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text,
              "Error 1142 (42000): SELECT command denied to user 'z9app'@'127.0.0.1' for table "
              "`fleet`.`tmp_z9_mileage_import`");
  }
  EXPECT_FALSE(std::filesystem::exists(absent));
  EXPECT_EQ(readBytes(existing), "old backup");
  EXPECT_EQ(permissionBits(existing), 0644u);
}

TEST(BackupFile, FailureWhileReadingRowsLeavesACompleteMemberOfTheRowsRead) {
  Connection app = testdb::connect("TESTDB_APP_DSN");
  TempDir dir;
  const std::string path = (dir.path() / finalBackupName).string();
  // The scalar subquery turns into two rows from n = 901 on; the server has
  // sent the rows before it by then.
  auto written = backupTo(
      app, path,
      "WITH RECURSIVE t(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM t WHERE n < 1000) "
      "SELECT n, (SELECT 1 FROM DUAL UNION ALL SELECT 2 FROM DUAL WHERE n > 900) AS x FROM t");
  // The error is returned although the file decompresses without fault, so a readable backup is no
  // proof of a complete one; the caller has to go by the result.
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, "Error 1242 (21000): Subquery returns more than 1 row");

  // Up to n = 900 the second branch of the subquery is empty and x is 1. At n = 901 it adds a
  // second row and the statement fails, so the file ends with "900,1".
  std::string want = "n,x\n";
  for (int n = 1; n <= 900; ++n) want += std::to_string(n) + ",1\n";
  EXPECT_EQ(gunzipFile(path), want);
}

}  // namespace
