/*
 * Covers how vin,plate pairs are folded into a table from plate to VIN, first in memory with
 * foldMapping and then from a CSV file with mergeMappingCSV. The table is passed in and changed in
 * place, so what it held before decides whether a record agrees, adds a plate or makes one
 * ambiguous. The file tests therefore check both the returned Status and the table left behind,
 * also after a failure.
 */
#include "plates/mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input_fixture.h"
#include "temp_dir.h"

// Readable failure messages for table comparisons; found by argument lookup.
static void PrintTo(const mapping& m, std::ostream* out) {
  *out << "{" << m.VIN << (m.Ambiguous ? ", ambiguous}" : "}");
}

namespace {

struct Pair {
  std::string plate;
  std::string vin;
};

TEST(FoldMapping, Rule) {
  struct Case {
    std::string name;
    std::vector<Pair> pairs;
    mappings want;
  };
  // The first VIN is kept and a different one only sets the flag, which a later repeat of the
  // first does not clear. Letter case counts on both sides: v1 followed by V1 is ambiguous, while
  // p1 and P1 are two entries.
  const std::vector<Case> cases = {
      {"new plate", {{"P1", "V1"}}, {{"P1", {"V1", false}}}},
      {"same VIN twice", {{"P1", "V1"}, {"P1", "V1"}}, {{"P1", {"V1", false}}}},
      {"different VIN keeps the first", {{"P1", "V1"}, {"P1", "V2"}}, {{"P1", {"V1", true}}}},
      {"ambiguous stays ambiguous",
       {{"P1", "V1"}, {"P1", "V2"}, {"P1", "V1"}},
       {{"P1", {"V1", true}}}},
      {"VIN case differs", {{"P1", "v1"}, {"P1", "V1"}}, {{"P1", {"v1", true}}}},
      {"plate case differs",
       {{"p1", "V1"}, {"P1", "V2"}},
       {{"p1", {"V1", false}}, {"P1", {"V2", false}}}},
      {"plates sharing a VIN stay apart",
       {{"P1", "V1"}, {"P2", "V1"}},
       {{"P1", {"V1", false}}, {"P2", {"V1", false}}}},
  };
  for (const Case& c : cases) {
    mappings table;
    // Pairs are folded in list order, which matters because the first one for a plate supplies its
    // VIN.
    for (const Pair& pair : c.pairs) foldMapping(table, pair.plate, pair.vin);
    EXPECT_EQ(table, c.want) << c.name;
  }
}

TEST(MergeMappingCSV, FoldsRecordsIntoTable) {
  struct Case {
    std::string name;
    std::string content;
    mappings want;
  };
  // Every case starts from a table in which P1 maps to V1.
  const std::vector<Case> cases = {
      {"same VIN changes nothing", "vin,plate\nV1,P1\n", {{"P1", {"V1", false}}}},
      {"different VIN makes ambiguous", "vin,plate\nV2,P1\n", {{"P1", {"V1", true}}}},
      {"new plate added", "vin,plate\nV2,P2\n", {{"P1", {"V1", false}}, {"P2", {"V2", false}}}},
      {"two VINs for a new plate",
       "vin,plate\nV2,P2\nV3,P2\n",
       {{"P1", {"V1", false}}, {"P2", {"V2", true}}}},
      {"values trimmed of Unicode white space",
       "vin,plate\n\t V1\xE3\x80\x80, P1 \r\n\xC2\xA0V2,P2\n",
       {{"P1", {"V1", false}}, {"P2", {"V2", false}}}},
      {"blank values skipped, later records merged",
       "vin,plate\n,P3\n  ,P3\nV3,\nV3,\t\n\nV4,P4\n",
       {{"P1", {"V1", false}}, {"P4", {"V4", false}}}},
      {"header only", "vin,plate\n", {{"P1", {"V1", false}}}},
      {"byte-order mark, CRLF, no final line break",
       "\xEF\xBB\xBFvin,plate\r\nV2,P2",
       {{"P1", {"V1", false}}, {"P2", {"V2", false}}}},
      {"extra column ignored",
       "vin,plate,note\nV2,P2,x\n\"V3\",\"P,3\",\"a\"\"b\"\n",
       {{"P1", {"V1", false}}, {"P2", {"V2", false}}, {"P,3", {"V3", false}}}},
      {"plate case differs", "vin,plate\nV9,p1\n", {{"P1", {"V1", false}}, {"p1", {"V9", false}}}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // Starting with an entry shows whether a record agrees with, contradicts or adds to the table.
    // In the trimming case the first record must shrink to V1,P1; left untrimmed it would add
    // another plate.
    mappings table{{"P1", {"V1", false}}};
    // The cases share one file name, so each write has to replace the content of the one before.
    const std::string path = dir.write("map.csv", c.content);
    const Status merged = mergeMappingCSV(path, table);
    ASSERT_TRUE(merged) << c.name << ": " << merged.error().text;
    EXPECT_EQ(table, c.want) << c.name;
  }
}

TEST(MergeMappingCSV, Errors) {
  struct Case {
    std::string name;
    std::string content;
    std::string want;
  };
  // A wrong header name is quoted with the first two fields alone, without a leading byte-order
  // mark. Records need as many fields as the header, extra columns included. Columns count bytes
  // from 1: in the unterminated case the quote, V1,P1 and the line feed take 7 bytes, so the error
  // is at column 8.
  const std::vector<Case> cases = {
      {"empty file", "", "EOF"},
      {"blank lines only", "\n\r\n\n", "EOF"},
      {"one header field", "vin\nV1\n", "mapping CSV must contain vin,plate"},
      {"capital letters", "VIN,plate\nV1,P1\n", "unexpected mapping CSV header: [VIN plate]"},
      {"swapped", "plate,vin\n", "unexpected mapping CSV header: [plate vin]"},
      {"padded name", " vin,plate\n", "unexpected mapping CSV header: [ vin plate]"},
      {"first two fields only, mark removed",
       "\xEF\xBB\xBFvin,plat,note,more\n",
       "unexpected mapping CSV header: [vin plat]"},
      {"mark inside the field kept", "v\xEF\xBB\xBFin,plate\n",
       "unexpected mapping CSV header: [v\xEF\xBB\xBFin plate]"},
      {"two fields under a three-field header",
       "vin,plate,note\nV1,P1\n",
       "record on line 2: wrong number of fields"},
      {"three fields under a two-field header",
       "vin,plate\nV1,P1\nV2,P2,x\n",
       "record on line 3: wrong number of fields"},
      {"bare quote", "vin,plate\nV\"1,P1\n", "parse error on line 2, column 2: bare \" in non-quoted-field"},
      {"unterminated quote", "vin,plate\n\"V1,P1\n",
       "parse error on line 2, column 8: extraneous or missing \" in quoted-field"},
      {"text after a closing quote on a later line", "vin,plate\n\"V\n1\"x,P1\n",
       "record on line 2; parse error on line 3, column 2: extraneous or missing \" in quoted-field"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    mappings table;
    const std::string path = dir.write("map.csv", c.content);
    const Status merged = mergeMappingCSV(path, table);
    ASSERT_FALSE(merged) << c.name;
    EXPECT_EQ(merged.error().text, c.want) << c.name;
  }
}

TEST(MergeMappingCSV, PairsBeforeAFailureStay) {
  TempDir dir;
  const std::string path = dir.write("map.csv", "vin,plate\nV1,P1\nV2\n");
  mappings table;
  const Status merged = mergeMappingCSV(path, table);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().text, "record on line 3: wrong number of fields");
  EXPECT_EQ(table, (mappings{{"P1", {"V1", false}}}));
}

// Unlike in scanInput, the suffix has no effect here: the compressed bytes are parsed as CSV text
// and already fail at the header.
TEST(MergeMappingCSV, GzipIsReadAsPlainBytes) {
  TempDir dir;
  const std::string content = "vin,plate\nV1,P1\n";
  const std::string path = dir.write("map.csv.gz", gzipBytes(content));
  mappings table;
  const Status merged = mergeMappingCSV(path, table);
  ASSERT_FALSE(merged);
  // Whatever the compressed bytes happen to be, they are no vin,plate header
  // and nothing is folded in.
  EXPECT_TRUE(merged.error().text.starts_with("unexpected mapping CSV header: ") ||
              merged.error().text.starts_with("parse error on line ") ||
              merged.error().text.starts_with("record on line ") ||
              merged.error().text == "mapping CSV must contain vin,plate")
      << merged.error().text;
  EXPECT_TRUE(table.empty());

  // The same name holding plain text is read as it is.
  const std::string plain = dir.write("plain.csv.gz", content);
  // The failed merge left the table empty, so the pair checked next comes from this file alone.
  ASSERT_TRUE(mergeMappingCSV(plain, table));
  EXPECT_EQ(table, (mappings{{"P1", {"V1", false}}}));
}

TEST(MergeMappingCSV, SystemErrors) {
  TempDir dir;
  mappings table;
  const std::string missing = (dir.path() / "absent.csv").string();
  const Status opened = mergeMappingCSV(missing, table);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text, "open " + missing + ": no such file or directory");

  const std::string directory = dir.path().string();
  // On Linux a directory can be opened for reading, so the error is reported for the read and not
  // for the open.
  const Status read = mergeMappingCSV(directory, table);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, "read " + directory + ": is a directory");
}

TEST(MergeMappingCSV, LongFile) {
  // Far more than one read buffer, so records cross buffer refills.
  std::string content = "vin,plate\n";
  // These lines come to about 418,000 bytes.
  for (int i = 0; i < 20000; ++i) {
    content += "VIN-" + std::to_string(i) + ",PLATE-" + std::to_string(i) + "\n";
  }
  // Gives PLATE-19999 a second VIN after its own record. The table keeps 20000 entries, and the
  // flag on this one shows that the very last line was read and folded.
  content += "VIN-0,PLATE-19999\n";
  TempDir dir;
  mappings table;
  ASSERT_TRUE(mergeMappingCSV(dir.write("map.csv", content), table));
  ASSERT_EQ(table.size(), 20000u);
  EXPECT_EQ(table.at("PLATE-12345"), (mapping{"VIN-12345", false}));
  EXPECT_EQ(table.at("PLATE-19999"), (mapping{"VIN-19999", true}));
}

}  // namespace
