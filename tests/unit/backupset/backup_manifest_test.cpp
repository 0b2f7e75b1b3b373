// The manifest of a backup set: the document the importer writes, read back
// by the reader the restore uses, and the ways a text can fail to be one.

#include "backupset/backup_manifest.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "backupset/backup_set.h"
#include "temp_dir.h"

namespace {

// A set whose files each hold something different, so a file read back
// under another role shows.
BackupManifest sampleManifest() {
  // The format version and the staged collation are left at the struct's defaults, which the
  // encoding test below pins as 2 and utf8mb4_0900_ai_ci. The row counts differ as well as the
  // digests, and candidate_before has 0 rows so that an empty file is covered too.
  BackupManifest manifest;
  manifest.toolVersion = "1.0.0";
  manifest.applyId = "0123456789abcdef0123456789abcdef";
  manifest.server = ManifestServer{.database = "fleet", .hostname = "db-1", .port = 3306, .version = "8.0.36"};
  manifest.startedAt = "2026-07-28T10:15:00+08:00";
  manifest.file(SetRole::finalBefore) = {.rows = 2, .sha256 = std::string(64, 'a')};
  manifest.file(SetRole::candidateBefore) = {.rows = 0, .sha256 = std::string(64, 'b')};
  manifest.file(SetRole::dataSourceBefore) = {.rows = 1, .sha256 = std::string(64, 'c')};
  manifest.file(SetRole::stagedRows) = {.rows = 362, .sha256 = std::string(64, 'd')};
  return manifest;
}

std::string fileBytes(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
  // string here, so the caller's comparison is what fails.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(BackupManifest, EncodesTheSetAsOneIndentedDocument) {
  // Doubled braces are how fmt writes a literal brace; only the four digests are filled in, in the
  // order of the entries. Names, row counts and indentation are spelled out so that a change to
  // any of them shows.
  const std::string entries = fmt::format(
      "    {{\n"
      "      \"role\": \"final_before\",\n"
      "      \"name\": \"vehicle_daily_mileage_before.csv.gz\",\n"
      "      \"rows\": 2,\n"
      "      \"sha256\": \"{}\"\n"
      "    }},\n"
      "    {{\n"
      "      \"role\": \"candidate_before\",\n"
      "      \"name\": \"vehicle_daily_mileage_source_before.csv.gz\",\n"
      "      \"rows\": 0,\n"
      "      \"sha256\": \"{}\"\n"
      "    }},\n"
      "    {{\n"
      "      \"role\": \"data_source_before\",\n"
      "      \"name\": \"vehicle_data_source_before.csv.gz\",\n"
      "      \"rows\": 1,\n"
      "      \"sha256\": \"{}\"\n"
      "    }},\n"
      "    {{\n"
      "      \"role\": \"staged_rows\",\n"
      "      \"name\": \"import_staged_rows.csv.gz\",\n"
      "      \"rows\": 362,\n"
      "      \"sha256\": \"{}\"\n"
      "    }}\n",
      std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'c'), std::string(64, 'd'));
  // The whole text is compared, so the order of the members, the two-space indent and the final
  // newline are all pinned. The sample sets neither format_version nor staged_collation: those two
  // lines check the defaults.
  EXPECT_EQ(encodeManifest(sampleManifest()),
            "{\n"
            "  \"format\": \"z9-mileage-history-20260724 backup set\",\n"
            "  \"format_version\": 2,\n"
            "  \"tool_version\": \"1.0.0\",\n"
            "  \"apply_id\": \"0123456789abcdef0123456789abcdef\",\n"
            "  \"database\": \"fleet\",\n"
            "  \"server\": {\n"
            "    \"hostname\": \"db-1\",\n"
            "    \"port\": 3306,\n"
            "    \"version\": \"8.0.36\"\n"
            "  },\n"
            "  \"started_at\": \"2026-07-28T10:15:00+08:00\",\n"
            "  \"staged_collation\": \"utf8mb4_0900_ai_ci\",\n"
            "  \"files\": [\n" +
                entries +
                "  ]\n"
                "}\n");
}

// What the importer writes, the restore reads as the same set, member for
// member, down to texts the JSON writer has to escape and counts a double
// could not hold.
TEST(BackupManifest, ReadsBackWhatTheImporterWrites) {
  struct Case {
    std::string name;
    BackupManifest manifest;
  };
  BackupManifest awkward = sampleManifest();
  awkward.toolVersion = "1.0.0-rc.1+g1234567";
  // Between them these texts hold quotes, a backslash, a newline, a tab, UTF-8 beyond ASCII and
  // the control character 0x01. The \x01 stands last in its literal because a hex escape would
  // take in any hexadecimal digits that followed it. 65535 is the highest port there is.
  awkward.server = ManifestServer{.database = "fleet \"eu\"\\2026",
                                  .hostname = "db-1\n\tlocal \xe6\x9d\xb1\xe4\xba\xac",
                                  .port = 65535,
                                  .version = "10.11.6-MariaDB-0+deb12u1-log\x01"};
  awkward.file(SetRole::stagedRows).rows = std::numeric_limits<std::int64_t>::max();
  // This is 9007199254740993. A double has no such value and would round it to 9007199254740992,
  // so a count that passed through one would come back one too small.
  awkward.file(SetRole::finalBefore).rows = (std::int64_t{1} << 53) + 1;
  BackupManifest empty = sampleManifest();
  // Members that are present but empty, or a port of 0, must be read as they stand; only an absent
  // member is refused, as the refusals below show for database.
  empty.server = ManifestServer{.database = "", .hostname = "", .port = 0, .version = ""};
  empty.toolVersion = "";
  empty.stagedCollation = "";
  BackupManifest otherCollation = sampleManifest();
  // With a value other than the default, a reader that skipped the member and kept the default
  // would be caught.
  otherCollation.stagedCollation = "utf8mb4_general_ci";
  const std::vector<Case> cases = {
      {"an ordinary set", sampleManifest()},
      {"texts to escape and counts past a double's", awkward},
      {"a server without a name or a database", empty},
      {"staged under another collation", otherCollation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto directory = Directory::open(dir.path().string(), Directory::LastLink::refuse);
    ASSERT_TRUE(directory) << directory.error().text;
    auto written = writeManifest(*directory, c.manifest, mode_t{0640});
    ASSERT_TRUE(written) << written.error().text;

    const std::filesystem::path path = dir.path() / manifestName;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits,
    // so the mode must be exactly the one passed to writeManifest.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    const std::string text = fileBytes(path);
    // The file must hold the encoder's text and nothing else, which ties the file on disk to the
    // layout pinned in the encoding test.
    EXPECT_EQ(text, encodeManifest(c.manifest));

    auto read = parseManifest(text);
    ASSERT_TRUE(read) << read.error().text;
    // The members are compared one at a time first, so that a failure names the one that differs.
    // The comparison of the whole at the end also covers those not listed, such as the format
    // version and the staged collation.
    EXPECT_EQ(read->toolVersion, c.manifest.toolVersion);
    EXPECT_EQ(read->applyId, c.manifest.applyId);
    EXPECT_EQ(read->server, c.manifest.server);
    EXPECT_EQ(read->startedAt, c.manifest.startedAt);
    for (const BackupSetFile& file : backupSetFiles) {
      EXPECT_EQ(read->file(file.role), c.manifest.file(file.role)) << file.roleName;
    }
    EXPECT_EQ(*read, c.manifest) << "read back as:\n" << encodeManifest(*read);
  }
}

// Must stay above the entries below: finalEntry uses it through fileEntry's default argument while
// it is being initialised, and objects at namespace scope in one source file are initialised in
// the order they are defined.
const std::string sha(64, 'a');

// The row count is text and goes in without quotes, so a case can write a number the writer would
// not, such as -1.
std::string fileEntry(std::string_view role, std::string_view name, std::string_view rows = "2",
                      std::string_view digest = sha) {
  return fmt::format(R"({{"role": "{}", "name": "{}", "rows": {}, "sha256": "{}"}})", role, name, rows,
                     digest);
}

// The four entries carry the same counts and digests as sampleManifest (2 and a, 0 and b, 1 and c,
// 362 and d), so a text made of them can be compared with that struct.
const std::string finalEntry = fileEntry("final_before", "vehicle_daily_mileage_before.csv.gz");
const std::string candidateEntry =
    fileEntry("candidate_before", "vehicle_daily_mileage_source_before.csv.gz", "0", std::string(64, 'b'));
const std::string sourceEntry =
    fileEntry("data_source_before", "vehicle_data_source_before.csv.gz", "1", std::string(64, 'c'));
const std::string stagedEntry = fileEntry("staged_rows", "import_staged_rows.csv.gz", "362", std::string(64, 'd'));

// The sample set's manifest written by hand, with `files` and the values of
// the members before them replaceable: the texts the refusals start from.
std::string manifest(std::string files = finalEntry + ", " + candidateEntry + ", " + sourceEntry + ", " + stagedEntry,
                     std::string head = R"("format": "z9-mileage-history-20260724 backup set",
  "format_version": 1,
  "tool_version": "1.0.0",
  "apply_id": "0123456789abcdef0123456789abcdef",
  "database": "fleet",
  "server": {"hostname": "db-1", "port": 3306, "version": "8.0.36"},
  "started_at": "2026-07-28T10:15:00+08:00")") {
  // The comma after the head is added here, so a replacement head must end without one. The files
  // are joined by the caller, which lets a case leave one out, repeat one or put in something that
  // is no object.
  return "{\n  " + head + ",\n  \"files\": [" + files + "]\n}\n";
}

// A format 1 manifest, as earlier importers wrote it: no staged_collation.
BackupManifest formatOneSample() {
  // Only the version changes. The staged collation keeps its default, which is the value the
  // reader is expected to give a format 1 text that does not name one.
  BackupManifest manifest = sampleManifest();
  manifest.formatVersion = 1;
  return manifest;
}

TEST(BackupManifest, ReadsTheFilesInAnyOrderAndIgnoresMembersItDoesNotKnow) {
  auto read = parseManifest(manifest());
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, formatOneSample()) << "read as:\n" << encodeManifest(*read);
  // The text has no staged_collation, so the value comes from the reader and not from the
  // document.
  EXPECT_EQ(read->stagedCollation, "utf8mb4_0900_ai_ci");

  // The entries are in reverse order here, so a reader that matched files to roles by position
  // would give final_before the 362 rows of staged_rows.
  std::string other = manifest(stagedEntry + ", " + sourceEntry + ", " + candidateEntry + ", " + finalEntry);
  // The unknown member is an object, so the reader has to pass over a nested value and not just a
  // plain one.
  other.insert(other.find("\"files\""), "\"note\": {\"by\": \"hand\"},\n  ");
  auto reordered = parseManifest(other);
  ASSERT_TRUE(reordered) << reordered.error().text;
  EXPECT_EQ(*reordered, formatOneSample()) << "read as:\n" << encodeManifest(*reordered);
}

TEST(BackupManifest, ReadsFormatOneAndTwo) {
  struct Case {
    std::string version;
    std::string collation;  // the member as written; empty: none
    int wantVersion;
    std::string wantCollation;
  };
  const std::vector<Case> cases = {
      {"1", "", 1, "utf8mb4_0900_ai_ci"},
      {"1", "utf8mb4_general_ci", 1, "utf8mb4_0900_ai_ci"},  // not a member format 1 has
      {"2", "utf8mb4_0900_ai_ci", 2, "utf8mb4_0900_ai_ci"},
      {"2", "utf8mb4_unicode_ci", 2, "utf8mb4_unicode_ci"},
  };
  for (const Case& c : cases) {
    std::string text = manifest();
    // 19 is the length of the text searched for: 16 characters for the quoted name, then the
    // colon, the space and the digit. The comma after it stays in place.
    text.replace(text.find("\"format_version\": 1"), 19, "\"format_version\": " + c.version);
    // In the second case a format 1 text names utf8mb4_general_ci and is still read as
    // utf8mb4_0900_ai_ci, so the member counts only from format 2 on.
    if (!c.collation.empty()) {
      text.insert(text.find("\"files\""), "\"staged_collation\": \"" + c.collation + "\",\n  ");
    }
    auto read = parseManifest(text);
    ASSERT_TRUE(read) << read.error().text << "\n" << text;
    EXPECT_EQ(read->formatVersion, c.wantVersion) << text;
    EXPECT_EQ(read->stagedCollation, c.wantCollation) << text;
  }
}

TEST(BackupManifest, RefusesWhatIsNoManifestOfThisFormat) {
  // Only the first occurrence is replaced, in a copy, so the text passed in stays as it was. If
  // the searched text is absent, find gives npos and replace throws std::out_of_range, so a case
  // that no longer fits the hand-written manifest cannot pass by testing it unchanged.
  const auto replaced = [](std::string text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // An earlier test reads this very text with success, so each refusal made from it is due to the
  // one change in its case.
  const std::string good = manifest();
  struct Case {
    std::string text;
    std::string error;
  };
  // Versions 0 and 3 lie just outside the accepted 1 to 2, and version 2 without a
  // staged_collation shows that the default is not given there. Indexes in the messages count from
  // zero, so files[3] is the fourth entry. The last case also lacks three roles, but the entry
  // that is no object is what gets reported.
  const std::vector<Case> cases = {
      {good.substr(0, good.size() / 2), "JSON at byte"},
      {"[]", "the document is an array, not an object"},
      {replaced(good, "backup set", "backup"), "format \"z9-mileage-history-20260724 backup\" is not"},
      {replaced(good, "\"format_version\": 1", "\"format_version\": 3"),
       "format_version 3 is not one this restore reads (1 to 2)"},
      {replaced(good, "\"format_version\": 1", "\"format_version\": 0"),
       "format_version 0 is not one this restore reads (1 to 2)"},
      {replaced(good, "\"format_version\": 1", "\"format_version\": 2"), "staged_collation is missing"},
      {replaced(good, "\"format_version\": 1", "\"format_version\": \"1\""), "format_version is a string, not a number"},
      {replaced(good, "\"database\": \"fleet\",", ""), "database is missing"},
      {replaced(good, "0123456789abcdef0123456789abcdef", "0123456789ABCDEF0123456789ABCDEF"),
       "apply_id \"0123456789ABCDEF0123456789ABCDEF\" is not 32 lowercase hexadecimal digits"},
      {replaced(good, "\"port\": 3306", "\"port\": 3306.5"), "server.port 3306.5 is no integer"},
      {manifest(finalEntry + ", " + candidateEntry + ", " + sourceEntry), "files: no file of role \"staged_rows\""},
      {manifest(finalEntry + ", " + finalEntry + ", " + candidateEntry + ", " + sourceEntry + ", " + stagedEntry),
       "files: role \"final_before\" appears twice"},
      {manifest(finalEntry + ", " + candidateEntry + ", " + sourceEntry + ", " +
                fileEntry("staged_rows", "../elsewhere.csv.gz")),
       "files[3].name \"../elsewhere.csv.gz\" is not the file of role \"staged_rows\" (import_staged_rows.csv.gz)"},
      {manifest(finalEntry + ", " + candidateEntry + ", " + sourceEntry + ", " +
                fileEntry("staged_rows", "import_staged_rows.csv.gz", "-1")),
       "files[3].rows -1 is negative"},
      {manifest(finalEntry + ", " + candidateEntry + ", " + sourceEntry + ", " +
                fileEntry("staged_rows", "import_staged_rows.csv.gz", "1", std::string(63, 'a'))),
       "files[3].sha256 \"" + std::string(63, 'a') + "\" is not 64 lowercase hexadecimal digits"},
      {manifest(finalEntry + ", " + candidateEntry + ", " + sourceEntry + ", " +
                fileEntry("mileage", "import_staged_rows.csv.gz")),
       "files[3].role \"mileage\" is not a role of a backup set"},
      {manifest(finalEntry + ", 7"), "files[1] is a number, not an object"},
  };
  for (const Case& c : cases) {
    auto read = parseManifest(c.text);
    ASSERT_FALSE(read) << c.text;
    // Matching a part of the message is enough, so the truncated text need not pin the byte at
    // which the JSON breaks off. The full message is printed when the part is not found.
    EXPECT_NE(read.error().text.find(c.error), std::string::npos) << read.error().text;
  }
}

}  // namespace
