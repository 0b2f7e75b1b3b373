/*
 * Pins down how a mileage CSV, plain or gzip, becomes statistics, records or an exact error text.
 * A test writes bytes through a TempDir and hands the path to scanInput for the whole-file result,
 * or to InputReader::open and then next() and record() for one row at a time. The suffix of the
 * file name decides whether the bytes are decompressed, so the names in the tables are part of the
 * input. Error texts are compared whole, row and column numbers included.
 */
#include "input/input.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "input_fixture.h"
#include "temp_dir.h"

namespace {



// Ends in a line feed, so rows can be appended directly, and its size is the offset of the first
// data row in a test string.
constexpr std::string_view header = inputHeader;

TEST(InputScan, Statistics) {
  TempDir dir;
  const std::string path = dir.write("in.csv", std::string(header) +
                                                   "A1,2026-01-02,10.25\n"
                                                   " A1 ,\t2026-01-01 ,0\n"
                                                   "B2,2026-01-02, 1e3 \n"
                                                   "B2,2026-01-02,-0\n"  // duplicates are counted
                                                   "a1,2026-03-01,0.004\n");
  auto scan = scanInput(path);
  ASSERT_TRUE(scan) << scan.error().text;
  const sourceStats& stats = scan->Stats;
  EXPECT_EQ(stats.Rows, 5);
  EXPECT_EQ(stats.Vehicles, 3);  // letter case makes another plate
  EXPECT_EQ(stats.PlateCount, 3);
  EXPECT_EQ(stats.Dates, 3);
  EXPECT_EQ(stats.Positive, 3);
  EXPECT_EQ(stats.Zero, 2);
  // The exact sum is 10.25 + 0 + 1000 + 0 + 0.004 = 1010.254, reported with two decimals. The
  // 0.004 row still counts as positive, and -0 counts as zero.
  EXPECT_EQ(stats.TotalKM, 1010.25);
  EXPECT_EQ(stats.MinDate, "2026-01-01");
  EXPECT_EQ(stats.MaxDate, "2026-03-01");
  EXPECT_EQ(scan->Plates, (TextSet{"A1", "B2", "a1"}));
}

TEST(InputScan, SameResultWhateverTheFraming) {
  const std::string plain = std::string(header) + periodRows("京A12345", "12.5");
  std::string crlf;
  for (char c : plain) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  crlf.pop_back();  // no final line break, and a CR left before the end
  // Cut by byte count, with no regard to record borders. Compressing the halves separately gives
  // one file of two gzip members, whose contents must be joined without a break.
  const std::string half = plain.substr(0, plain.size() / 2);
  TempDir dir;
  const std::vector<std::string> paths = {
      dir.write("plain.csv", plain),
      dir.write("crlf.csv", crlf),
      dir.write("bom.csv", "\xEF\xBB\xBF" + plain),
      dir.write("blank-lines.csv", "\n\n" + plain + "\n\n"),
      dir.write("upper.CSV.GZ", gzipBytes(plain)),
      dir.write("members.csv.gz", gzipBytes(half) + gzipBytes(plain.substr(half.size()))),
      dir.write("extra-column.csv", "plate,date,daily_mileage_km,note\n" +
                                        [&] {
                                          std::string rows = periodRows("京A12345", "12.5");
                                          std::string out;
                                          // Copies each row up to its line feed and appends the
                                          // extra field. A last row without a line feed would be
                                          // dropped, so this relies on periodRows ending its rows
                                          // with one.
                                          for (std::size_t at = 0, nl; (nl = rows.find('\n', at)) != std::string::npos; at = nl + 1) {
                                            out += rows.substr(at, nl - at) + ",x\n";
                                          }
                                          return out;
                                        }()),
  };
  for (const std::string& path : paths) {
    auto scan = scanInput(path);
    ASSERT_TRUE(scan) << path << ": " << scan.error().text;
    // January to June 2026 has 31 + 28 + 31 + 30 + 31 + 30 = 181 days with one row each, and 181 *
    // 12.5 = 2262.5, which a double holds exactly.
    EXPECT_EQ(scan->Stats.Rows, 181) << path;
    EXPECT_EQ(scan->Stats.Dates, 181) << path;
    EXPECT_EQ(scan->Stats.TotalKM, 2262.5) << path;
    EXPECT_EQ(scan->Stats.MinDate, "2026-01-01") << path;
    EXPECT_EQ(scan->Stats.MaxDate, "2026-06-30") << path;
    EXPECT_EQ(scan->Plates, TextSet{"京A12345"}) << path;
  }
}

TEST(InputScan, HeaderOnlyIsEmptyStatistics) {
  TempDir dir;
  auto scan = scanInput(dir.write("in.csv", header));
  ASSERT_TRUE(scan) << scan.error().text;
  EXPECT_EQ(scan->Stats.Rows, 0);
  EXPECT_EQ(scan->Stats.TotalKM, 0);
  // Without rows there is no first or last date, so both stay empty and the scan still succeeds. A
  // file that lacks even the header fails with EOF.
  EXPECT_EQ(scan->Stats.MinDate, "");
  EXPECT_EQ(scan->Stats.MaxDate, "");
  EXPECT_TRUE(scan->Plates.empty());
}

TEST(InputScan, Failures) {
  TempDir dir;
  const std::string good = std::string(header) + "A,2026-01-01,1\n";
  const std::string gz = gzipBytes(good);
  std::string badCrc = gz;
  // A gzip member ends in eight bytes, the CRC-32 and then the length, so size() - 8 is the first
  // checksum byte. The compressed data stays intact and the fault shows up only at the trailer.
  badCrc[badCrc.size() - 8] ^= 1;
  // A gzip header without optional fields takes ten bytes, so index 10 is the first byte of
  // deflate data.
  std::string corrupt = gz.substr(0, 10) + "\xff" + gz.substr(11);  // block type 3 in the first byte

  // The name selects the decoder: gzip bytes under .csv are parsed as text and fail at the header,
  // plain text under .csv.gz fails as gzip. After a complete member, 13 more bytes are enough to
  // be refused as a header, while 4 end before a header is complete.
  struct Case {
    std::string name;
    std::string content;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty.csv", "", "EOF"},
      {"blank.csv", "\n\r\n\n", "EOF"},
      {"empty.csv.gz", "", "EOF"},
      {"empty-member.csv.gz", gzipBytes(""), "EOF"},
      {"short-header.csv.gz", gz.substr(0, 5), "unexpected EOF"},
      {"plain.csv.gz", good, "gzip: invalid header"},
      {"corrupt.csv.gz", corrupt, "flate: corrupt input before offset 1"},
      {"bad-crc.csv.gz", badCrc, "gzip: invalid checksum"},
      {"cut.csv.gz", gz.substr(0, gz.size() - 3), "unexpected EOF"},
      {"trailing.csv.gz", gz + "0123456789abc", "gzip: invalid header"},
      {"trailing-short.csv.gz", gz + "0123", "unexpected EOF"},
      {"gzip-without-suffix.csv", gz, "input CSV needs plate,date,daily_mileage_km"},
      {"two-fields.csv", "plate,date\nA,2026-01-01\n", "input CSV needs plate,date,daily_mileage_km"},
      {"capital.csv", "Plate,date,daily_mileage_km,x\n", "unexpected CSV header: [Plate date daily_mileage_km x]"},
      {"spaced.csv", "\xEF\xBB\xBF plate,date,daily_mileage_km\n",
       "unexpected CSV header: [ plate date daily_mileage_km]"},
      {"bom-quote.csv", "\xEF\xBB\xBF\"plate\",date,daily_mileage_km\n",
       "parse error on line 1, column 4: bare \" in non-quoted-field"},
      {"short-row.csv", std::string(header) + "A,2026-01-01\n", "record on line 2: wrong number of fields"},
      {"spaces-row.csv", std::string(header) + "\n   \n", "record on line 3: wrong number of fields"},
      {"quote.csv", std::string(header) + "\"A\" ,2026-01-01,1\n",
       "parse error on line 2, column 3: extraneous or missing \" in quoted-field"},
      {"open-quote.csv", std::string(header) + "\"A\n,2026-01-01,1\n",
       "record on line 2; parse error on line 3, column 15: extraneous or missing \" in quoted-field"},
      {"mileage.csv", std::string(header) + "A,2026-01-01, 12km \n", "invalid mileage at row 2: \" 12km \""},
      {"mileage-range.csv", std::string(header) + "A,2026-01-01,2500.0001\n",
       "invalid mileage at row 2: \"2500.0001\""},
      {"mileage-empty.csv", std::string(header) + ",,\n", "invalid mileage at row 2: \"\""},
      {"date.csv", std::string(header) + ", 2026-02-29 ,1\n", "invalid date at row 2: \"2026-02-29\""},
      {"plate.csv", std::string(header) + " \u3000 ,2026-01-01,1\n", "empty plate at row 2"},
      {"row-number.csv", good + "\n\nB,2026-01-02,1\n\"C\nD\",2026-01-03,-1\n", "invalid mileage at row 4: \"-1\""},
  };
  for (const Case& c : cases) {
    auto scan = scanInput(dir.write(c.name, c.content));
    ASSERT_FALSE(scan) << c.name;
    EXPECT_EQ(scan.error().text, c.error) << c.name;
  }
}

// What both passes rely on: the same records with the same row numbers and
// the same errors, the header checked for the scan and taken unexamined for
// the stage load, plain and gzip alike.
TEST(InputReader, RecordsRowsAndErrorsOfBothPasses) {
  const std::string good = std::string(header) + "A1,2026-01-02,10.25\n";
  // In skip mode a header with too few columns is noticed only when a record follows:
  // two-columns-skipped opens and then fails at its first record, while the same header alone ends
  // cleanly. A header must still exist, so blank lines alone give EOF on opening.
  struct Case {
    std::string name;
    std::string content;
    InputHeader mode;
    std::string openError;             // empty: open() succeeds
    std::vector<std::string> records;  // "row plate date mileage", in order
    std::string readError;             // empty: the read ends cleanly
  };
  const std::vector<Case> cases = {
      {"records", good + "\n B2 ,\t2026-01-01 , 1e3 \n\nA1,2026-01-03,0\n", InputHeader::check, "",
       {"2 A1 2026-01-02 10.25", "3 B2 2026-01-01 1000", "4 A1 2026-01-03 0"}, ""},
      {"records-skipped-header", good + "\n B2 ,\t2026-01-01 , 1e3 \n\nA1,2026-01-03,0\n", InputHeader::skip, "",
       {"2 A1 2026-01-02 10.25", "3 B2 2026-01-01 1000", "4 A1 2026-01-03 0"}, ""},
      {"header-only", std::string(header), InputHeader::check, "", {}, ""},
      {"bom-header", "\xEF\xBB\xBF" + good, InputHeader::check, "", {"2 A1 2026-01-02 10.25"}, ""},
      {"other-names", "Plate,Date,km\nA1,2026-01-02,1\n", InputHeader::check,
       "unexpected CSV header: [Plate Date km]", {}, ""},
      {"other-names-skipped", "Plate,Date,km\nA1,2026-01-02,1\n", InputHeader::skip, "",
       {"2 A1 2026-01-02 1"}, ""},
      {"two-columns", "plate,date\nA1,2026-01-02\n", InputHeader::check,
       "input CSV needs plate,date,daily_mileage_km", {}, ""},
      {"two-columns-skipped", "plate,date\nA1,2026-01-02\n", InputHeader::skip, "", {},
       "input CSV needs plate,date,daily_mileage_km"},
      {"two-column-header-only-skipped", "plate,date\n", InputHeader::skip, "", {}, ""},
      {"empty", "", InputHeader::check, "EOF", {}, ""},
      {"empty-skipped", "\n\n", InputHeader::skip, "EOF", {}, ""},
      {"bad-mileage", good + "\nB2,2026-01-01,x\nC3,2026-01-01,1\n", InputHeader::check, "",
       {"2 A1 2026-01-02 10.25"}, "invalid mileage at row 3: \"x\""},
      {"bad-date-skipped", good + "B2, 2026-13-01 ,1\n", InputHeader::skip, "", {"2 A1 2026-01-02 10.25"},
       "invalid date at row 3: \"2026-13-01\""},
      {"empty-plate", good + good.substr(header.size()) + " ,2026-01-01,1\n", InputHeader::check, "",
       {"2 A1 2026-01-02 10.25", "3 A1 2026-01-02 10.25"}, "empty plate at row 4"},
      {"short-record", good + "B2,2026-01-01\n", InputHeader::skip, "", {"2 A1 2026-01-02 10.25"},
       "record on line 3: wrong number of fields"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // Suffix and compression have to be switched together, because the expectations are the same
    // for both forms.
    for (const bool gzip : {false, true}) {
      const std::string name = c.name + (gzip ? ".csv.gz" : ".csv");
      const std::string path = dir.write(name, gzip ? gzipBytes(c.content) : c.content);
      auto reader = InputReader::open(path, c.mode);
      if (!c.openError.empty()) {
        ASSERT_FALSE(reader) << name;
        EXPECT_EQ(reader.error().text, c.openError) << name;
        continue;
      }
      ASSERT_TRUE(reader) << name << ": " << reader.error().text;
      std::vector<std::string> records;
      std::string readError;
      for (;;) {
        auto more = reader->next();
        // An error has to be ruled out before *more is read; false then means the end, and true
        // means record() holds the row.
        if (!more) {
          readError = more.error().text;
          break;
        }
        if (!*more) break;
        const InputRecord& record = reader->record();
        // records() already includes this row and the header is row 1, so the first data row gives
        // 1 + 1 = 2.
        records.push_back(fmt::format("{} {} {} {}", reader->records() + 1, record.Plate, record.Date,
                                      record.Mileage));
      }
      EXPECT_EQ(records, c.records) << name;
      EXPECT_EQ(readError, c.readError) << name;
      // A row that fails is not counted: for bad-mileage the count stays 1 although row 3 was
      // reached.
      EXPECT_EQ(reader->records(), static_cast<std::int64_t>(c.records.size())) << name;
    }
  }
}

TEST(InputScan, SystemErrors) {
  TempDir dir;
  const std::string missing = (dir.path() / "missing.csv").string();
  auto scan = scanInput(missing);
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error().text, "open " + missing + ": no such file or directory");

  // Linux lets a directory be opened for reading, so the failure comes from the first read. Under
  // the .gz name that error must pass through decompression unchanged.
  for (const std::string name : {"folder", "folder.gz"}) {
    const std::string path = (dir.path() / name).string();
    std::filesystem::create_directory(path);
    auto read = scanInput(path);
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error().text, "read " + path + ": is a directory");
  }
}

}  // namespace
