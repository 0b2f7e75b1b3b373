// A backup set made by hand, its manifest written by the importer's writer,
// read as the restore reads it: every pass over a file is held to the
// manifest again, so a file changed after the check fails the pass that
// reads it.

#include "set_files.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "input_fixture.h"
#include "platform/sha256.h"
#include "backupset/backup_directory.h"
#include "backupset/backup_manifest.h"
#include "backupset/backup_set.h"
#include "temp_dir.h"

namespace {

// If no hash can be created, the error's text is returned in place of a digest. It then lands in
// the manifest, where it cannot match any file, so the reason is visible in whatever fails next.
std::string sha256Of(const std::string& bytes) {
  auto hash = Sha256::create();
  if (!hash) return hash.error().text;
  // The span goes by size, not by a terminator, because gzip data contains zero bytes.
  hash->update(std::span<const char>(bytes.data(), bytes.size()));
  return hash->hexDigest();
}

// The rows are CSV records without the header, not lines: the data source text below has a line
// break inside a quoted value and still counts as 1.
struct HandMadeFile {
  SetRole role;
  std::string text;  // the CSV, header first
  std::int64_t rows;
};

// googletest builds a new fixture object for each test, so the file that one test rewrites is not
// the one another test reads.
class BackupSetFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This replaces the mode instead of adding to it, leaving access for the owner alone, so the
    // result does not depend on the umask or on how the directory was created.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    // The four texts cover different shapes: a single row, a header with no rows, a value with CR
    // LF inside quotes, and two rows of the same vin.
    const std::vector<HandMadeFile> files = {
        {SetRole::finalBefore, "id,vin,stat_date\n1,V1,2026-01-01T00:00:00+08:00\n", 1},
        {SetRole::candidateBefore, "id,vin,stat_date,source_key\n", 0},
        {SetRole::dataSourceBefore, "d.id,d.remark\n661200,\"two\r\nlines\"\n", 1},
        {SetRole::stagedRows,
         "s.vin,s.stat_date,s.daily_mileage_km\nV1,2026-01-01T00:00:00+08:00,1.500\nV1,2026-01-02T00:00:00+08:00,0.000\n", 2},
    };
    // The first test compares the whole manifest with this object, so what is set here and in the
    // loop is also the expected value.
    written.toolVersion = "1.0.0";
    written.applyId = "0123456789abcdef0123456789abcdef";
    written.server = ManifestServer{.database = "fleet", .hostname = "db1", .port = 3306, .version = "8.0.36"};
    written.startedAt = "2026-07-28T10:15:00+08:00";
    for (const HandMadeFile& file : files) {
      // Compressed once and kept, because the digest is that of the compressed bytes on disk, not
      // of the CSV text.
      const std::string bytes = gzipBytes(file.text);
      write(std::string(backupSetFile(file.role).name), bytes);
      written.file(file.role) = {.rows = file.rows, .sha256 = sha256Of(bytes)};
    }
    // The manifest as the importer writes it.
    auto directory = Directory::open(dir.path().string(), Directory::LastLink::refuse);
    ASSERT_TRUE(directory) << directory.error().text;
    // Comes after the loop, which fills in the row counts and digests that the manifest records. A
    // fatal failure in SetUp keeps the test body from running.
    auto saved = writeManifest(*directory, written, std::nullopt);
    ASSERT_TRUE(saved) << saved.error().text;
  }

  void write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir.path() / name).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the mode is set and before anyone reads the file. Binary mode keeps the compressed bytes as
    // they are.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  // Every record of a pass over `role`, or its error.
  static std::vector<std::string> read(BackupSetFiles& set, SetRole role) {
    std::vector<std::string> records;
    auto pass = set.read(role);
    // A pass that cannot start gives a list with the error as its one element, so a comparison
    // with the expected records fails and prints the reason.
    if (!pass) return {pass.error().text};
    // A call to next has three outcomes: an error, a null pointer at the end, or a record. The
    // error must be tested first, since there is no pointer to look at in that case.
    for (;;) {
      auto record = pass->next();
      if (!record) {
        // Records read before the error stay in the list and the error becomes its last element,
        // which the second test relies on.
        records.push_back(record.error().text);
        return records;
      }
      if (*record == nullptr) return records;
      // The first star opens the result, the second follows the pointer to the fields. A staged
      // row becomes "V1|2026-01-01T00:00:00+08:00|1.500".
      records.push_back(fmt::format("{}", fmt::join(**record, "|")));
    }
  }

  TempDir dir;
  BackupManifest written;
};

TEST_F(BackupSetFilesTest, ReadsEachFileAsWrittenAsOftenAsAsked) {
  auto directory = openOwnBackupDirectory(dir.path().string());
  ASSERT_TRUE(directory) << directory.error().text;
  auto set = BackupSetFiles::open(*directory);
  ASSERT_TRUE(set) << set.error().text;
  EXPECT_EQ(set->manifest(), written);
  const std::vector<std::string> staged = {"V1|2026-01-01T00:00:00+08:00|1.500", "V1|2026-01-02T00:00:00+08:00|0.000"};
  EXPECT_EQ(read(*set, SetRole::stagedRows), staged);
  // The second pass has to start again at the first row; a reader that kept its position would
  // return nothing or only a remainder.
  EXPECT_EQ(read(*set, SetRole::stagedRows), staged);
  // CR LF inside a value comes back as it was written.
  EXPECT_EQ(read(*set, SetRole::dataSourceBefore), std::vector<std::string>{"661200|two\r\nlines"});
  // Empty means no error either, since that would be an element. A file with just its header is a
  // valid file of 0 rows.
  EXPECT_TRUE(read(*set, SetRole::candidateBefore).empty());
}

TEST_F(BackupSetFilesTest, AFileChangedAfterTheCheckFailsThePassThatReadsIt) {
  auto directory = openOwnBackupDirectory(dir.path().string());
  ASSERT_TRUE(directory) << directory.error().text;
  // The set has to be opened before the file is rewritten, so that the change falls between the
  // check and the pass.
  auto set = BackupSetFiles::open(*directory);
  ASSERT_TRUE(set) << set.error().text;
  // The same file, rewritten in place: one row fewer, still valid gzip.
  const std::string path = (dir.path() / "import_staged_rows.csv.gz").string();
  // Truncating keeps the same file under the same name, and the temporary stream is closed before
  // the pass begins.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << gzipBytes("s.vin,s.stat_date,s.daily_mileage_km\nV1,2026-01-01T00:00:00+08:00,1.500\n");
  const std::vector<std::string> records = read(*set, SetRole::stagedRows);
  // One record and then the error: the digest is complete only once the whole file has been read,
  // so rows are handed out before the mismatch is known. Whoever consumes a pass must not rely on
  // its rows until it has ended without an error.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], "V1|2026-01-01T00:00:00+08:00|1.500");
  // The manifest records 2 rows and the file now has 1, but the digest is what the error must
  // name.
  EXPECT_TRUE(records[1].starts_with("backup file " + path + ": its SHA-256 is ")) << records[1];
  EXPECT_TRUE(records[1].ends_with(": the file is damaged, cut or from another set")) << records[1];
}

}  // namespace
