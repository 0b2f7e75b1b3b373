// The manifest of a backup set as the restore reads it: the one the
// importer writes, and the ways a text can fail to be one.

#include "backup_set_manifest.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The parentheses matter: this is 64 times the letter a, the shape of a lowercase SHA-256 digest,
// while braces would make a two-character string. It stands first because the entries below are
// initialized from it, and initialization within a file follows the order of definition.
const std::string sha(64, 'a');

// The row count comes as text and goes in without quotes, so a case can pass "-1" and still
// produce a JSON number. Nothing is escaped: an argument with a quote or a backslash would break
// the JSON around it.
std::string fileEntry(std::string_view role, std::string_view name, std::string_view rows = "2",
                      std::string_view digest = sha) {
  // Doubled braces are how fmt writes a literal brace; the single pairs are the four places for
  // the arguments.
  return fmt::format(R"({{"role": "{}", "name": "{}", "rows": {}, "sha256": "{}"}})", role, name, rows,
                     digest);
}

// Each of these entries pairs a role with the one file name the parser accepts for it, so a case
// that wants another refusal can reuse them without tripping the name check.
const std::string finalEntry = fileEntry("final_before", "vehicle_daily_mileage_before.csv.gz");
const std::string candidateEntry = fileEntry("candidate_before", "vehicle_daily_mileage_source_before.csv.gz");
const std::string sourceEntry = fileEntry("data_source_before", "vehicle_data_source_before.csv.gz", "1");
// The row counts 2, 1 and 362 differ so that a lookup returning another role's entry shows up in
// the rows, not just in the name.
const std::string stagedEntry = fileEntry("staged_rows", "import_staged_rows.csv.gz", "362");

// A manifest as the importer lays it out, with `files` and the values of
// the members before them replaceable.
std::string manifest(std::string files = finalEntry + ", " + candidateEntry + ", " + sourceEntry + ", " + stagedEntry,
                     std::string head = R"("format": "z9-mileage-history-20260724 backup set",
  "format_version": 1,
  "tool_version": "1.0.0",
  "apply_id": "0123456789abcdef0123456789abcdef",
  "database": "fleet",
  "server": {"hostname": "db1", "port": 3306, "version": "8.0.36"},
  "started_at": "2026-07-28T10:15:00+08:00")") {
  // The comma after the head is added here, so a replacement head must not end in one. The
  // brackets are added too: `files` is the bare list of elements, which is how a case can slip in
  // an element that is no object.
  return "{\n  " + head + ",\n  \"files\": [" + files + "]\n}\n";
}

TEST(BackupSetManifest, ReadsTheImportersLayout) {
  auto read = parseBackupSetManifest(manifest());
  // Fatal on failure, because the lines after it dereference the result.
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(read->formatVersion, 1);
  EXPECT_EQ(read->toolVersion, "1.0.0");
  EXPECT_EQ(read->applyId, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(read->database, "fleet");
  EXPECT_EQ(read->server.hostname, "db1");
  EXPECT_EQ(read->server.port, 3306);
  EXPECT_EQ(read->server.version, "8.0.36");
  EXPECT_EQ(read->startedAt, "2026-07-28T10:15:00+08:00");
  EXPECT_EQ(read->file(SetRole::stagedRows).name, "import_staged_rows.csv.gz");
  EXPECT_EQ(read->file(SetRole::stagedRows).rows, 362);
  EXPECT_EQ(read->file(SetRole::dataSourceBefore).rows, 1);
  EXPECT_EQ(read->file(SetRole::finalBefore).sha256, sha);
  // The lookup goes by role, so the entry found must carry that same role and the name that
  // roleFileName gives for it.
  for (SetRole role : {SetRole::finalBefore, SetRole::candidateBefore, SetRole::dataSourceBefore,
                       SetRole::stagedRows}) {
    EXPECT_EQ(read->file(role).role, role);
    EXPECT_EQ(read->file(role).name, roleFileName(role));
  }

  // The files in another order, and a member this version does not know.
  std::string other = manifest(stagedEntry + ", " + sourceEntry + ", " + candidateEntry + ", " + finalEntry);
  // The unknown member is an object, so the reader has to skip a nested value and not just a
  // scalar. It goes in before "files", which shows that the members after it are still read.
  other.insert(other.find("\"files\""), "\"note\": {\"by\": \"hand\"},\n  ");
  auto reordered = parseBackupSetManifest(other);
  ASSERT_TRUE(reordered) << reordered.error().text;
  // The final rows' file is now the last of the four, so a lookup by position in the array would
  // return the staged rows' file here.
  EXPECT_EQ(reordered->file(SetRole::finalBefore).name, "vehicle_daily_mileage_before.csv.gz");
}

TEST(BackupSetManifest, RefusesWhatIsNoManifestOfThisFormat) {
  // The text is taken by value, so the good manifest stays as it is for the next case. Only the
  // first occurrence is replaced. If `from` does not occur, find gives npos and replace throws
  // std::out_of_range, so a case that no longer fits the layout cannot pass on an unaltered
  // manifest.
  const auto replaced = [](std::string text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string good = manifest();
  // A text to parse and a fragment that its error must contain.
  struct Case {
    std::string text;
    std::string error;
  };
  // Each text departs from the good one in one respect, so the fragment tells which check refused
  // it. Dropping the database takes its comma along, to leave valid JSON. The repeated role comes
  // with all four roles present, so nothing is missing. Indexes count from zero: files[3] is the
  // fourth entry. The last case also lacks three roles, yet the error must name files[1], so a
  // malformed element is reported ahead of missing roles.
  const std::vector<Case> cases = {
      {good.substr(0, good.size() / 2), "JSON at byte"},
      {"[]", "the document is an array, not an object"},
      {replaced(good, "backup set", "backup"), "format \"z9-mileage-history-20260724 backup\" is not"},
      {replaced(good, "\"format_version\": 1", "\"format_version\": 2"),
       "format_version 2 is not one this restore reads (1)"},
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
    auto read = parseBackupSetManifest(c.text);
    // An accepted text has no error to look at, so the test stops here and prints the text that
    // got through.
    ASSERT_FALSE(read) << c.text;
    // Only a part has to match, which leaves the wording around it free, such as the byte position
    // after "JSON at byte".
    EXPECT_NE(read.error().text.find(c.error), std::string::npos) << read.error().text;
  }
}

}  // namespace
