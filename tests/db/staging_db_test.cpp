// The stage table and its load from the input, as the application account.
// The stage is temporary, so these tests leave no rows behind.

#include "staging/staging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/dsn.h"
#include "facts/import_constants.h"
#include "temp_dir.h"
#include "testdb_connection.h"
#include "testdb_env.h"

namespace {

using namespace std::chrono_literals;

// Creates the temporary stage through the application account, loads CSV files into it with
// loadStage, and compares the returned statistics and the stored rows with expected values. The
// fixture opens a connection for each test and creates the stage on it before the test body runs.
// A temporary table belongs to one session, so creation, load and checking queries all have to use
// that connection. The plate map passed beside the input decides which of its records are staged.
// Each call of soon() starts a fresh limit of 60 seconds, so slow earlier steps do not eat into
// later ones.
Deadline soon() { return Deadline::after(60s); }

// The single value of a one-row query, as text; "NULL" for NULL.
std::string scalar(Connection& connection, std::string_view sql, std::size_t column = 0) {
  // Throws rather than asserting, because gtest's ASSERT macros need a function that returns void;
  // gtest reports the exception as a failure of the running test.
  auto row = connection.queryRow(soon(), sql);
  if (!row) throw std::runtime_error(std::string(sql) + ": " + row.error().text);
  return row->value(column).value_or("NULL");
}

// Throws when the session has no stage, so a result of 0 means a table that exists and is empty.
std::int64_t stagedRows(Connection& connection) {
  return std::stoll(scalar(connection, "SELECT COUNT(*) FROM tmp_z9_mileage_import"));
}

// Statements the session prepared and executed on the server so far.
constexpr std::string_view prepares = "SHOW SESSION STATUS LIKE 'Com_stmt_prepare'";
constexpr std::string_view executes = "SHOW SESSION STATUS LIKE 'Com_stmt_execute'";

// SHOW STATUS returns a name and a value, so the number is taken from column 1. It is a running
// total of the session; callers compare two readings.
std::int64_t sessionCounter(Connection& connection, std::string_view show) {
  return std::stoll(scalar(connection, show, 1));
}

// Takes row 1 of each file, so the first data record is row 2 in the loader's messages.
constexpr std::string_view header = "plate,date,daily_mileage_km\n";

// Day `offset` of 2026 as YYYY-MM-DD.
std::string dayOf2026(int offset) {
  // Calendar arithmetic on days carries over month ends: offset 31 gives 2026-02-01 and offset 99
  // gives 2026-04-10.
  const std::chrono::year_month_day day{std::chrono::sys_days{2026y / 1 / 1} +
                                        std::chrono::days{offset}};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()),
                     static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

// `count` records of plates "<prefix>0", "<prefix>1", ... with 100 days
// each, mileages cycling through 0, 0.125, 0.25 and 0.375.
struct Generated {
  // Without the header, which callers put in front.
  std::string lines;
  plateResolution resolution;
};

// A plate changes after 100 records and its days start again at January 1, so no pair of plate and
// date repeats and the stage's primary key holds. A count of 250 gives plates 0 and 1 with 100
// days each and plate 2 with 50.
Generated generate(std::string_view prefix, int count) {
  Generated generated;
  for (int i = 0; i < count; ++i) {
    const std::string plate = fmt::format("{}{}", prefix, i / 100);
    // Multiples of 0.125 are exact both as doubles and with three decimals, so storing and summing
    // them loses nothing.
    generated.lines += fmt::format("{},{},{}\n", plate, dayOf2026(i % 100), (i % 4) * 0.125);
    generated.resolution.Mapped.emplace(plate, "VIN-" + plate);
  }
  return generated;
}

class StageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs without its stage.
    auto created = createStage(soon(), app_);
    ASSERT_TRUE(created) << created.error().text;
  }

  Connection app_ = testdb::connect("TESTDB_APP_DSN");
  TempDir dir_;
};

TEST_F(StageTest, CreateStageDefinesTheTableAndEmptiesAnEarlierOne) {
  // Puts a row in first; otherwise the count of 0 below would hold even if the second createStage
  // kept old rows.
  ASSERT_TRUE(app_.exec(soon(), "INSERT INTO tmp_z9_mileage_import VALUES ('V', 'P', '2026-01-01', 1)"));
  auto again = createStage(soon(), app_);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(stagedRows(app_), 0);

  // Column 0 of this statement is the table's name, column 1 its definition.
  const std::string definition = scalar(app_, "SHOW CREATE TABLE tmp_z9_mileage_import", 1);
  for (std::string_view part : {
           "CREATE TEMPORARY TABLE `tmp_z9_mileage_import`",
           "`vin` varchar(32) NOT NULL",
           "`plate` varchar(32) NOT NULL",
           "`stat_date` date NOT NULL",
           "`daily_mileage_km` decimal(18,3) NOT NULL",
           "PRIMARY KEY (`vin`,`stat_date`)",
           "KEY `idx_tmp_plate` (`plate`)",
           "KEY `idx_tmp_date` (`stat_date`)",
           "ENGINE=InnoDB",
           "COLLATE=utf8mb4_0900_ai_ci",
       }) {
    // EXPECT lets the loop go on, so one run reports all parts that are missing. The parts are
    // searched for one by one; their order is not checked.
    EXPECT_NE(definition.find(part), std::string::npos) << part << " in\n" << definition;
  }
}

TEST_F(StageTest, FullBatchesShareOneStatementAndTheRestGoesLast) {
  struct Case {
    int rows;
    std::int64_t prepared;  // the full-batch insert once, the shorter one once
    std::int64_t executed;  // one per insert
  };
  // The sizes cover exactly one batch of 1000, full batches with a remainder, and a batch that
  // never fills.
  const std::vector<Case> cases = {
      {1000, 1, 1},  // the final flush sends nothing
      {2500, 2, 3},  // 1000 + 1000 + 500
      {999, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    // Each case stages plate B0 from January 1 again, so rows left by the case before would
    // collide on vin and stat_date.
    ASSERT_TRUE(createStage(soon(), app_));
    const Generated input = generate("B", c.rows);
    const std::string path = dir_.write("batch.csv", std::string(header) + input.lines);

    // The counters include whatever the session did earlier, such as the cases before this one, so
    // the load is measured as a difference.
    const std::int64_t preparedBefore = sessionCounter(app_, prepares);
    const std::int64_t executedBefore = sessionCounter(app_, executes);
    auto stats = loadStage(soon(), app_, path, input.resolution);
    ASSERT_TRUE(stats) << stats.error().text;
    // Both counters are read before the checks below, since the query with parameters at the end
    // may add to them.
    EXPECT_EQ(sessionCounter(app_, prepares) - preparedBefore, c.prepared);
    EXPECT_EQ(sessionCounter(app_, executes) - executedBefore, c.executed);

    // Recomputes the expected figures from the formula that generate() uses. For 999 rows, 250 are
    // zero, which leaves 749 positive.
    std::int64_t zero = 0;
    double total = 0;
    for (int i = 0; i < c.rows; ++i) {
      zero += i % 4 == 0;
      total += (i % 4) * 0.125;
    }
    EXPECT_EQ(stats->Rows, c.rows);
    // Rounds up, because a plate with fewer than 100 days still counts: 2500 rows make 25
    // vehicles, 999 make 10.
    EXPECT_EQ(stats->Vehicles, (c.rows + 99) / 100);
    // All plates share the same first 100 days, so more rows add no new dates beyond that.
    EXPECT_EQ(stats->Dates, std::min(c.rows, 100));
    EXPECT_EQ(stats->Positive, c.rows - zero);
    EXPECT_EQ(stats->Zero, zero);
    EXPECT_DOUBLE_EQ(stats->TotalKM, z9::round(total));  // 999 rows: 187.125 -> 187.13
    // loadStage leaves this at 0 although all plates of the input are mapped.
    EXPECT_EQ(stats->MappedPlates, 0);
    EXPECT_EQ(stagedRows(app_), c.rows);
    // The last row of the input arrived intact.
    const int last = c.rows - 1;
    // With 2500 rows the last record is plate B24 on 2026-04-10 with 0.375, which travelled in the
    // shorter final insert.
    const std::string vin = fmt::format("VIN-B{}", last / 100);
    const std::string date = dayOf2026(last % 100);
    auto row = app_.queryRow(soon(),
                             "SELECT CONCAT_WS('|', plate, daily_mileage_km) "
                             "FROM tmp_z9_mileage_import WHERE vin = ? AND stat_date = ?",
                             {vin, date});
    ASSERT_TRUE(row) << row.error().text;
    EXPECT_EQ(row->value(0), fmt::format("B{}|{:.3f}", last / 100, (last % 4) * 0.125));
  }
}

TEST_F(StageTest, StagesTrimmedMappedRowsAndCountsStoredValues) {
  // The header is not examined on this pass; its fourth column sets the
  // field count. U+3000 and U+00A0 are white space too.
  const std::string path = dir_.write("trim.csv",
                                      "Plate,Datum,km,note\n"
                                      "  AB-1 ,\t2026-01-01 , 12.3456 ,x\n"
                                      "\xE3\x80\x80" "AB-1,2026-01-02,\xC2\xA0" "0.0004,\n"
                                      "GONE,2026-01-01,99,\n"
                                      "CD-2,2026-01-02,0.0105,\n"
                                      "CD-2,2026-01-03,0,\n");
  // GONE is left out on purpose: its record is skipped without an error, so four of the five
  // records are staged.
  plateResolution resolution;
  resolution.Mapped.emplace("AB-1", "VINAB1");
  resolution.Mapped.emplace("CD-2", "VINCD2");
  // No expected row carries this VIN, because the lookup uses the trimmed plate and finds VINAB1.
  resolution.Mapped.emplace(" AB-1 ", "UNTRIMMED");

  auto stats = loadStage(soon(), app_, path, resolution);
  ASSERT_TRUE(stats) << stats.error().text;

  auto rows = app_.query(soon(),
                         "SELECT vin, plate, stat_date, daily_mileage_km FROM tmp_z9_mileage_import "
                         "ORDER BY vin, stat_date");
  ASSERT_TRUE(rows) << rows.error().text;
  std::vector<std::string> staged;
  while (rows->next()) {
    std::string line;
    for (const Value& value : rows->values()) line += std::string(value.bytes) + "|";
    staged.push_back(line);
  }
  // next() returns false at the end and also on a failure, so this check tells a complete list
  // from one cut short.
  ASSERT_TRUE(rows->error()) << rows->error().error().text;
  // The column keeps three decimals: 12.3456 is stored as 12.346, 0.0004 as 0.000, and the tie
  // 0.0105 goes up to 0.011.
  EXPECT_EQ(staged, (std::vector<std::string>{
                        "VINAB1|AB-1|2026-01-01|12.346|",
                        "VINAB1|AB-1|2026-01-02|0.000|",
                        "VINCD2|CD-2|2026-01-02|0.011|",
                        "VINCD2|CD-2|2026-01-03|0.000|",
                    }));

  // Counted from the three-decimal values the server stored: 0.0004 is a
  // zero there, and the total is 12.357, rounded to 12.36.
  EXPECT_EQ(stats->Rows, 4);
  EXPECT_EQ(stats->Vehicles, 2);
  EXPECT_EQ(stats->Dates, 3);
  EXPECT_EQ(stats->Positive, 2);
  EXPECT_EQ(stats->Zero, 2);
  EXPECT_DOUBLE_EQ(stats->TotalKM, 12.36);
}

TEST_F(StageTest, NoMappedPlateGivesZeroStatistics) {
  const std::string path =
      dir_.write("none.csv", std::string(header) + "AB-1,2026-01-01,5\nCD-2,2026-01-01,0\n");
  plateResolution resolution;
  resolution.Mapped.emplace("XY-9", "VINXY9");
  // The first input has records but none with a mapped plate, the second has no records at all.
  // Neither stages a row, so both can use the same stage.
  for (const std::string& input : {path, dir_.write("header.csv", std::string(header))}) {
    SCOPED_TRACE(input);
    auto stats = loadStage(soon(), app_, input, resolution);
    ASSERT_TRUE(stats) << stats.error().text;
    EXPECT_EQ(stats->Rows, 0);
    EXPECT_EQ(stats->Vehicles, 0);
    EXPECT_EQ(stats->Dates, 0);
    EXPECT_EQ(stats->Positive, 0);
    EXPECT_EQ(stats->Zero, 0);
    // SQL's SUM over no rows is NULL, yet the total has to come out as a plain 0.
    EXPECT_EQ(stats->TotalKM, 0);
  }
}

TEST_F(StageTest, FailuresLeaveTheStageEmpty) {
  // With `afterFullBatch`, 1000 mapped rows come first, so one insert has
  // gone out before the failure and only the rollback can empty the stage.
  struct Case {
    std::string name;
    std::string content;  // after the header
    bool afterFullBatch;
    std::string error;  // exact, or a prefix when it ends in "..."
  };
  // The generated records take rows 2 to 1001, so the second record of a case is row 1003 after a
  // full batch and row 3 without one. ZZ-0 is not mapped, yet its bad mileage still fails the
  // load: records are checked even when they would be skipped.
  const std::vector<Case> cases = {
      {"same plate and date twice", "AB-1,2026-01-01,5\nAB-1,2026-01-01,6\n", true,
       "Error 1062 (23000): Duplicate entry ..."},
      {"VINs differing only in case", "AB-1,2026-01-01,5\nab-1,2026-01-01,6\n", false,
       "Error 1062 (23000): Duplicate entry ..."},
      {"mileage changed after the scan", "AB-1,2026-01-01,5\nZZ-0,2026-01-02,x\n", true,
       "invalid mileage at row 1003: \"x\""},
      {"unmapped records count in the row number", "ZZ-0,2026-01-01,5\nAB-1,2026-13-01,5\n",
       false, "invalid date at row 3: \"2026-13-01\""},
      {"empty plate", "  ,2026-01-01,5\n", false, "empty plate at row 2"},
      {"short record", "AB-1,2026-01-01,5\nAB-1,2026-01-02\n", true,
       "record on line 1003: wrong number of fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(createStage(soon(), app_));
    Generated input = c.afterFullBatch ? generate("F", 1000) : Generated{};
    input.resolution.Mapped.emplace("AB-1", "VIN-AB1");
    // The map keeps both spellings apart, but the stage's collation ignores case, so their VINs
    // collide on the same date.
    input.resolution.Mapped.emplace("ab-1", "vin-ab1");
    const std::string path =
        dir_.write("fail.csv", std::string(header) + input.lines + c.content);

    auto stats = loadStage(soon(), app_, path, input.resolution);
    // Must stop the test here, since reading error() of a successful result is undefined.
    ASSERT_FALSE(stats);
    // The server's message goes on with the colliding key, so only the part before the dots is
    // compared.
    if (c.error.ends_with("...")) {
      EXPECT_TRUE(stats.error().text.starts_with(c.error.substr(0, c.error.size() - 3)))
          << stats.error().text;
    } else {
      EXPECT_EQ(stats.error().text, c.error);
    }
    // Counted on the session that did the load, which would still see its own uncommitted rows; 0
    // therefore means they are gone.
    EXPECT_EQ(stagedRows(app_), 0);
  }
}

TEST_F(StageTest, InputThatNoLongerReadsFailsAsInTheFirstPass) {
  const std::string missing = (dir_.path() / "missing.csv").string();
  struct Case {
    std::string name;
    std::optional<std::string> content;  // no file at all when absent
    std::string error;
  };
  // An empty string still creates a file, of zero length, while nullopt creates none and leads to
  // the path that does not exist.
  const std::vector<Case> cases = {
      {"empty file", "", "EOF"},
      {"two columns", "plate,date\nAB-1,2026-01-01\n", "input CSV needs plate,date,daily_mileage_km"},
      {"missing file", std::nullopt, "open " + missing + ": no such file or directory"},
  };
  plateResolution resolution;
  resolution.Mapped.emplace("AB-1", "VIN-AB1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.content ? dir_.write("changed.csv", *c.content) : missing;
    auto stats = loadStage(soon(), app_, path, resolution);
    ASSERT_FALSE(stats);
    EXPECT_EQ(stats.error().text, c.error);
    EXPECT_EQ(stagedRows(app_), 0);
  }
}

}  // namespace
