// The apply transaction against the throwaway server, run as the
// application account over a small stage; root prepares the rows around it,
// plants triggers that make a step fail, and looks at what was committed.
// Every row here has a VIN starting with APLY; the import's data-source row
// is put back as it was found.

#include "reconciliation/apply.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_client.h"
#include "db/dsn.h"
#include "saved_data_source_row.h"
#include "testdb_connection.h"
#include "testdb_env.h"

namespace {

using namespace std::chrono_literals;

using Table = std::vector<std::vector<std::string>>;

// Runs applyImport over three staged rows and checks both its returned outcome and what the tables
// hold afterwards. The fixture uses two sessions: app_ owns the temporary stage and runs the
// import, while root_ prepares rows, plants triggers and reads the result from outside the
// transaction. Successful runs are compared with full expected tables; failing ones must leave
// checksums and a snapshot exactly as they were. SetUp has to build the stage and call
// prepareApply on app_ before a test can apply, and cleanUp runs on both sides of each test so
// that rows and triggers do not leak into the next.
constexpr std::string_view reason = "manual_z9s_gps_quarterly_import_20260101_20260630_20260728";
constexpr std::string_view remark =
    "Manual GPS override imported from Z9s quarterly daily mileage reports for 2026-01-01 "
    "through 2026-06-30 on 2026-07-28";
// Must equal the updated_at literal that SetUp and the second-apply test write; a row still
// showing it was not touched by the import.
constexpr std::string_view oldTime = "2020-01-01 00:00:00";

// Makes a new deadline at each call, so the 30 seconds cover one statement or one apply rather
// than a whole test.
Deadline soon() { return Deadline::after(30s); }

// The importer writes the backup set where this runs; these tests look at
// the transaction alone.
const LockedRowsStep noSet = [] { return Status{}; };

// Every row of a query as text, NULL as "NULL".
Table rowsOf(Connection& connection, std::string_view sql) {
  // Throws instead of using an assertion because the function has to return a table; googletest
  // reports the exception as a failure of the running test.
  auto rows = connection.query(soon(), sql);
  if (!rows) throw std::runtime_error(std::string(sql) + ": " + rows.error().text);
  Table table;
  while (rows->next()) {
    auto& row = table.emplace_back();
    for (const Value& value : rows->values()) {
      row.push_back(value.isNull ? "NULL" : std::string(value.bytes));
    }
  }
  // next() also returns false when reading breaks off, so the error is looked at after the loop;
  // otherwise a partial result would pass for a complete one.
  if (auto ended = rows->error(); !ended) {
    throw std::runtime_error(std::string(sql) + ": " + ended.error().text);
  }
  return table;
}

// Column order matters here: expectFinalRows drops the id at index 0 and pops updated_at off the
// end. The ORDER BY gives the rows fixed positions, which the tests use as indexes.
constexpr std::string_view finalRowsSql =
    "SELECT id, vin, stat_date, protocol, source_id, daily_mileage_km, latest_total_mileage_km,"
    " updated_at FROM vehicle_daily_mileage WHERE vin LIKE 'APLY%' ORDER BY vin, stat_date, protocol";
// The id comes first so that without() can drop it, while comparisons of the raw query also prove
// that rows kept their ids.
constexpr std::string_view candidateRowsSql =
    "SELECT id, vin, stat_date, protocol, source_key, source_ip, source_endpoint, platform_name,"
    " first_total_mileage_km, latest_total_mileage_km, daily_mileage_km, sample_count,"
    " first_event_time, latest_event_time, quality_status, quality_reason, is_selected"
    " FROM vehicle_daily_mileage_source WHERE vin LIKE 'APLY%' ORDER BY vin, stat_date, source_key";
// Looks the row up by id, not by source_ip, so that it is still found after a test has changed its
// source_ip.
constexpr std::string_view sourceRowSql =
    "SELECT id, protocol, source_ip, first_seen_at, latest_seen_at, latest_source_endpoint,"
    " platform_name, source_code, source_kind, trust_priority, enabled, remark"
    " FROM vehicle_data_source WHERE id = 661200";

// Everything this file's rows and the source row hold, as one session sees it.
Table snapshot(Connection& connection) {
  // The result depends on the session: app_ would also see its own uncommitted writes, root_ would
  // not. The one-cell "--" rows mark where one query's rows end and the next one's begin.
  Table all = rowsOf(connection, finalRowsSql);
  for (auto sql : {candidateRowsSql, sourceRowSql}) {
    Table more = rowsOf(connection, sql);
    all.push_back({"--"});
    all.insert(all.end(), more.begin(), more.end());
  }
  return all;
}

// Drops the column at `index` (the ids, which the assertions do not spell out).
Table without(Table table, std::size_t index) {
  // Every row must have more than index columns; the table is taken by value, so the caller's copy
  // stays whole.
  for (auto& row : table) row.erase(row.begin() + static_cast<std::ptrdiff_t>(index));
  return table;
}

// Every trigger that a test creates must be named here, because cleanUp and the loops in the
// failure tests drop triggers by this list alone. One left out would stay on the table and disturb
// later tests.
const std::vector<std::string_view> triggerNames = {"aply_final_ins", "aply_final_upd",
                                                    "aply_cand_ins",  "aply_cand_upd",
                                                    "aply_source_upd"};

// Gives each test a fresh stage, known final and candidate rows, and a blank data-source row.
// Setup problems are thrown, so the test body does not run on a half-built fixture.
class ApplyImport : public testing::Test {
 protected:
  void SetUp() override {
    root_.emplace(testdb::connect("TESTDB_ROOT_DSN"));
    app_.emplace(testdb::connect("TESTDB_APP_DSN"));
    // Clears what an interrupted run may have left. It has to precede the update below, which a
    // leftover aply_source_upd trigger would otherwise act on.
    cleanUp();
    // The row as scripts/sql/schema.sql loads it.
    testdb::exec(*root_,
                 "UPDATE vehicle_data_source SET first_seen_at = NULL, latest_seen_at = NULL,"
                 " latest_source_endpoint = NULL, platform_name = NULL, source_code = NULL,"
                 " source_kind = NULL, trust_priority = 100, enabled = 0, remark = NULL"
                 " WHERE id = 661200");

    // A temporary table is visible only to the session that created it, so the stage must be made
    // on app_, the connection later passed to applyImport. The primary key allows one row per VIN
    // and day.
    testdb::exec(*app_,
                 "CREATE TEMPORARY TABLE tmp_z9_mileage_import (vin varchar(32) NOT NULL,"
                 " plate varchar(32) NOT NULL, stat_date date NOT NULL,"
                 " daily_mileage_km decimal(18,3) NOT NULL, PRIMARY KEY (vin, stat_date),"
                 " KEY idx_tmp_plate (plate), KEY idx_tmp_date (stat_date))"
                 " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci");
    // Covers three situations: a day that already has a final row, a day with zero mileage that
    // must still be written, and a VIN with no rows at all.
    testdb::exec(
        *app_,
        "INSERT INTO tmp_z9_mileage_import (vin, plate, stat_date, daily_mileage_km) VALUES"
        " ('APLYVIN01', 'A1', '2026-01-01', 12.345),"
        " ('APLYVIN01', 'A1', '2026-01-02', 0),"
        " ('APLYVIN02', 'A2', '2026-01-01', 1222.222)");
    // Comes after the stage exists and on the same session.
    if (auto prepared = prepareApply(soon(), *app_); !prepared) throw std::runtime_error(prepared.error().text);

    testdb::exec(
        *root_,
        "INSERT INTO vehicle_daily_mileage (vin, stat_date, protocol, source_id, daily_mileage_km,"
        " latest_total_mileage_km, updated_at) VALUES"
        // A staged day another source wrote: overridden in place.
        " ('APLYVIN01', '2026-01-01', 'JT808', 5, 9.000, 1000.500, '2020-01-01 00:00:00'),"
        // The same day of another protocol, and a day that is not staged.
        " ('APLYVIN01', '2026-01-01', 'GB32960', 7, 3.000, NULL, '2020-01-01 00:00:00'),"
        " ('APLYVIN03', '2026-01-01', 'JT808', 5, 4.000, 77.000, '2020-01-01 00:00:00')");
    // The first three candidates share a staged VIN, day and protocol, with is_selected 1, 2 and
    // 0, and all must end at 0; the 2 shows that clearing is not limited to the value 1. The last
    // two, another protocol and a day that is not staged, must keep their 1.
    testdb::exec(
        *root_,
        "INSERT INTO vehicle_daily_mileage_source (vin, stat_date, protocol, source_key, source_ip,"
        " source_endpoint, platform_name, first_total_mileage_km, latest_total_mileage_km,"
        " daily_mileage_km, sample_count, first_event_time, latest_event_time, quality_status,"
        " quality_reason, is_selected) VALUES"
        " ('APLYVIN01', '2026-01-01', 'JT808', 'JT808:APLYVIN01@10.0.0.1:808', '10.0.0.1', 'e1',"
        "  'P1', 100.000, 109.000, 9.000, 40, '2026-01-01 06:00:00', '2026-01-01 18:00:00', 'OK',"
        "  NULL, 1),"
        " ('APLYVIN01', '2026-01-01', 'JT808', 'JT808:APLYVIN01@10.0.0.2:808', '10.0.0.2', 'e2',"
        "  'P2', NULL, NULL, 8.000, 3, NULL, NULL, 'WARN', 'gap', 2),"
        " ('APLYVIN01', '2026-01-01', 'JT808', 'JT808:APLYVIN01@10.0.0.3:808', '10.0.0.3', 'e3',"
        "  'P3', NULL, NULL, 7.000, 2, NULL, NULL, 'OK', NULL, 0),"
        " ('APLYVIN01', '2026-01-01', 'GB32960', 'GB32960:APLYVIN01@10.0.0.4:32960', '10.0.0.4',"
        "  'e4', 'P4', NULL, NULL, 6.000, 5, NULL, NULL, 'OK', NULL, 1),"
        " ('APLYVIN01', '2026-01-03', 'JT808', 'JT808:APLYVIN01@10.0.0.1:808', '10.0.0.1', 'e1',"
        "  'P1', NULL, NULL, 5.000, 9, NULL, NULL, 'OK', NULL, 1)");
  }

  void TearDown() override {
    // googletest calls TearDown even when SetUp threw, so root_ is empty if its connection could
    // not be made.
    if (!root_) return;
    cleanUp();
  }

  void cleanUp() {
    // Triggers belong to the tables, not to the session that created them, so closing root_ would
    // not remove them.
    for (auto name : triggerNames) {
      testdb::exec(*root_, "DROP TRIGGER IF EXISTS " + std::string(name));
    }
    testdb::exec(*root_, "DELETE FROM vehicle_daily_mileage WHERE vin LIKE 'APLY%'");
    testdb::exec(*root_, "DELETE FROM vehicle_daily_mileage_source WHERE vin LIKE 'APLY%'");
  }

  // The server's clock now, in the form datetime columns read back.
  std::string serverNow() { return rowsOf(*root_, "SELECT NOW()").at(0).at(0); }

  // Covers the three whole tables, not just the rows of this file, so a stray write to a foreign
  // row shows up as well.
  Table checksums() {
    return rowsOf(*root_,
                  "CHECKSUM TABLE vehicle_daily_mileage, vehicle_daily_mileage_source,"
                  " vehicle_data_source");
  }

  // Every final and candidate row of a staged pair that this import owns
  // must be fresh; the untouched ones keep the fixture's time stamp.
  void expectFinalRows(const std::string& startedAt) {
    // Five rows are two written by the fixture and left alone, one overridden and two inserted.
    // The overridden row also loses its old 1000.500 total, which becomes NULL.
    Table rows = without(rowsOf(*root_, finalRowsSql), 0);
    ASSERT_EQ(rows.size(), 5u);
    const Table expected = {
        {"APLYVIN01", "2026-01-01", "GB32960", "7", "3.000", "NULL"},
        {"APLYVIN01", "2026-01-01", "JT808", "661200", "12.345", "NULL"},
        {"APLYVIN01", "2026-01-02", "JT808", "661200", "0.000", "NULL"},
        {"APLYVIN02", "2026-01-01", "JT808", "661200", "1222.222", "NULL"},
        {"APLYVIN03", "2026-01-01", "JT808", "5", "4.000", "77.000"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::string updatedAt = rows[i].back();
      rows[i].pop_back();
      EXPECT_EQ(rows[i], expected[i]) << "row " << i;
      // Source id 661200 marks the rows this import owns. Time stamps compare correctly as text
      // because the format has a fixed width and runs from year to second. Equality is allowed
      // since the import may finish within the second in which startedAt was read.
      if (expected[i][3] == "661200") {
        EXPECT_GE(updatedAt, startedAt) << "row " << i;
      } else {
        EXPECT_EQ(updatedAt, oldTime) << "row " << i;
      }
    }
  }

  // Expects eight rows: the fixture's five, with only is_selected changed on the three that
  // compete for a staged day, and one new selected row per staged pair. Each new row spans its
  // whole day and has a sample count of 1, the zero-mileage day included.
  void expectCandidateRows() {
    const std::string r(reason);
    const Table expected = {
        {"APLYVIN01", "2026-01-01", "GB32960", "GB32960:APLYVIN01@10.0.0.4:32960", "10.0.0.4", "e4",
         "P4", "NULL", "NULL", "6.000", "5", "NULL", "NULL", "OK", "NULL", "1"},
        {"APLYVIN01", "2026-01-01", "JT808", "JT808:APLYVIN01@10.0.0.1:808", "10.0.0.1", "e1", "P1",
         "100.000", "109.000", "9.000", "40", "2026-01-01 06:00:00", "2026-01-01 18:00:00", "OK",
         "NULL", "0"},
        {"APLYVIN01", "2026-01-01", "JT808", "JT808:APLYVIN01@10.0.0.2:808", "10.0.0.2", "e2", "P2",
         "NULL", "NULL", "8.000", "3", "NULL", "NULL", "WARN", "gap", "0"},
        {"APLYVIN01", "2026-01-01", "JT808", "JT808:APLYVIN01@10.0.0.3:808", "10.0.0.3", "e3", "P3",
         "NULL", "NULL", "7.000", "2", "NULL", "NULL", "OK", "NULL", "0"},
        {"APLYVIN01", "2026-01-01", "JT808", "JT808:APLYVIN01@PLATFORM:z9s_excel",
         "manual-z9s-excel", "manual-z9s-excel", "Z9s Excel Override", "NULL", "NULL", "12.345",
         "1", "2026-01-01 00:00:00", "2026-01-01 23:59:59", "OK", r, "1"},
        {"APLYVIN01", "2026-01-02", "JT808", "JT808:APLYVIN01@PLATFORM:z9s_excel",
         "manual-z9s-excel", "manual-z9s-excel", "Z9s Excel Override", "NULL", "NULL", "0.000",
         "1", "2026-01-02 00:00:00", "2026-01-02 23:59:59", "OK", r, "1"},
        {"APLYVIN01", "2026-01-03", "JT808", "JT808:APLYVIN01@10.0.0.1:808", "10.0.0.1", "e1", "P1",
         "NULL", "NULL", "5.000", "9", "NULL", "NULL", "OK", "NULL", "1"},
        {"APLYVIN02", "2026-01-01", "JT808", "JT808:APLYVIN02@PLATFORM:z9s_excel",
         "manual-z9s-excel", "manual-z9s-excel", "Z9s Excel Override", "NULL", "NULL", "1222.222",
         "1", "2026-01-01 00:00:00", "2026-01-01 23:59:59", "OK", r, "1"},
    };
    const Table rows = without(rowsOf(*root_, candidateRowsSql), 0);
    // Stops here on a different row count, because the loop below indexes expected by the position
    // in rows.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << "row " << i;
  }

  // Put back once the triggers are gone and the sessions below have let go
  // of their locks.
  SavedDataSourceRow savedSource_;
  // Members are destroyed in reverse order, so app_ and root_ close before savedSource_ restores
  // the row. Moving savedSource_ below them would let it run while they may still hold locks.
  std::optional<Connection> root_;
  std::optional<Connection> app_;
};

// A failed ASSERT leaves only this helper, not the calling test; it is there to keep the outcome
// from being dereferenced when it holds an error.
void expectOutcome(const Result<applyOutcome>& outcome) {
  ASSERT_TRUE(outcome) << outcome.error().text;
  EXPECT_EQ(outcome->finalRows, 3);
  // 12.345 + 0 + 1222.222 = 1234.567, rounded half up to two decimals.
  EXPECT_DOUBLE_EQ(outcome->finalTotal, 1234.57);
  EXPECT_EQ(outcome->candidateRows, 3);
  EXPECT_EQ(outcome->otherSelected, 0);
}

// Compares every column of all three tables after one successful apply.
TEST_F(ApplyImport, WritesTheStagedRowsAndCommits) {
  // Read from the server's clock, not the local one, because updated_at is compared with it.
  const std::string startedAt = serverNow();
  // Row 1 is APLYVIN01 on 2026-01-01 under JT808, since GB32960 sorts ahead of it. The inserted
  // rows sort later, so the index is valid before and after the import.
  const std::string overriddenId = rowsOf(*root_, finalRowsSql).at(1).at(0);

  expectOutcome(applyImport(soon(), *app_, noSet));

  expectFinalRows(startedAt);
  EXPECT_EQ(rowsOf(*root_, finalRowsSql).at(1).at(0), overriddenId) << "updated, not re-inserted";
  expectCandidateRows();
  const Table source = rowsOf(*root_, sourceRowSql);
  // Differs from the blank row in nearly every column; trust_priority goes from 100 to 0 and
  // enabled from 0 to 1.
  const Table stamped = {{"661200", "JT808", "manual-z9s-excel", "2026-01-01 00:00:00",
                          "2026-06-30 23:59:59", "manual-z9s-excel", "Z9s Excel Override",
                          "z9s_excel", "PLATFORM", "0", "1", std::string(remark)}};
  EXPECT_EQ(source, stamped);
}

// The first-seen time may only move earlier and the latest-seen time only later, with NULL giving
// way to the import's own bound.
TEST_F(ApplyImport, SeenBoundsOnlyWiden) {
  struct Case {
    std::string_view firstBefore;  // empty: NULL
    std::string_view latestBefore;
    std::string_view firstAfter;
    std::string_view latestAfter;
  };
  // The cases are both NULL, both already wider than the import's period, both one second inside
  // it, and one bound of each kind. In the third, 00:00:01 moves back to 00:00:00 and 23:59:58
  // forward to 23:59:59.
  const std::vector<Case> cases = {
      {"", "", "2026-01-01 00:00:00", "2026-06-30 23:59:59"},
      {"2025-12-31 23:59:59", "2026-07-01 00:00:00", "2025-12-31 23:59:59",
       "2026-07-01 00:00:00"},
      {"2026-01-01 00:00:01", "2026-06-30 23:59:58", "2026-01-01 00:00:00",
       "2026-06-30 23:59:59"},
      {"2025-06-01 08:00:00", "", "2025-06-01 08:00:00", "2026-06-30 23:59:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.firstBefore) + " / " + std::string(c.latestBefore));
    // NULLIF turns the empty text of a case into NULL. The same stage is applied again in each
    // round, so the outcome has to stay the same every time.
    testdb::exec(*root_,
                 "UPDATE vehicle_data_source SET first_seen_at = NULLIF(?, ''),"
                 " latest_seen_at = NULLIF(?, '') WHERE id = 661200",
                 {c.firstBefore, c.latestBefore});
    expectOutcome(applyImport(soon(), *app_, noSet));
    const Table seen =
        rowsOf(*root_, "SELECT first_seen_at, latest_seen_at FROM vehicle_data_source WHERE id = 661200");
    EXPECT_EQ(seen, (Table{{std::string(c.firstAfter), std::string(c.latestAfter)}}));
  }
}

TEST_F(ApplyImport, MissingSourceRowStillCommits) {
  // With another source_ip the import's update no longer matches the row. That must not count as
  // an error: the mileage is committed and the source row stays as it is.
  testdb::exec(*root_, "UPDATE vehicle_data_source SET source_ip = 'elsewhere' WHERE id = 661200");
  const Table before = rowsOf(*root_, sourceRowSql);

  expectOutcome(applyImport(soon(), *app_, noSet));

  EXPECT_EQ(rowsOf(*root_, sourceRowSql), before);
  expectCandidateRows();
}

TEST_F(ApplyImport, SecondApplyResetsThisImportsRows) {
  expectOutcome(applyImport(soon(), *app_, noSet));
  const Table candidatesAfterFirst = rowsOf(*root_, candidateRowsSql);

  // What a later process might do to the import's rows in between.
  testdb::exec(*root_,
               "UPDATE vehicle_daily_mileage_source SET first_total_mileage_km = 1.000,"
               " latest_total_mileage_km = 2.000, sample_count = 4, is_selected = 0"
               " WHERE vin LIKE 'APLY%' AND source_key LIKE '%@PLATFORM:z9s_excel'");
  // Setting the old time stamp back makes the freshness check meaningful, as the stamps from the
  // first apply could otherwise pass it. The 3.000 total must become NULL again.
  testdb::exec(*root_,
               "UPDATE vehicle_daily_mileage SET latest_total_mileage_km = 3.000,"
               " updated_at = '2020-01-01 00:00:00' WHERE vin LIKE 'APLY%' AND source_id = 661200");
  const std::string startedAt = serverNow();

  expectOutcome(applyImport(soon(), *app_, noSet));

  // The query includes the ids, so equality proves that the second apply reset the altered columns
  // in place and did not delete and insert the rows anew.
  EXPECT_EQ(rowsOf(*root_, candidateRowsSql), candidatesAfterFirst) << "same rows, same ids";
  expectFinalRows(startedAt);
}

// Each trigger lets every write succeed but spoils what is stored, so that only the import's own
// check before the commit can notice it.
TEST_F(ApplyImport, FailedVerificationCommitsNothing) {
  struct Case {
    std::string_view name;
    std::vector<std::string_view> triggers;
    std::string_view message;
  };
  // The counts in the messages follow from the triggers. Spoiling APLYVIN02 alone leaves 2 of 3
  // final rows matching; spoiling every import candidate leaves 0. The extra selected row for
  // 2026-01-02 leaves both counts at 3 and raises other_selected to 1.
  const std::vector<Case> cases = {
      {"one final row stored off by 0.01",
       {"CREATE TRIGGER aply_final_ins BEFORE INSERT ON vehicle_daily_mileage FOR EACH ROW"
        " SET NEW.daily_mileage_km = NEW.daily_mileage_km + IF(NEW.vin = 'APLYVIN02', 0.01, 0)",
        "CREATE TRIGGER aply_final_upd BEFORE UPDATE ON vehicle_daily_mileage FOR EACH ROW"
        " SET NEW.daily_mileage_km = NEW.daily_mileage_km + IF(NEW.vin = 'APLYVIN02', 0.01, 0)"},
       "verification failed before commit: stage=3 final=2 candidates=3 other_selected=0"},
      {"every candidate row stored off by 0.01",
       {"CREATE TRIGGER aply_cand_ins BEFORE INSERT ON vehicle_daily_mileage_source FOR EACH ROW"
        " SET NEW.daily_mileage_km = NEW.daily_mileage_km"
        " + IF(NEW.source_key LIKE '%@PLATFORM:z9s_excel', 0.01, 0)",
        "CREATE TRIGGER aply_cand_upd BEFORE UPDATE ON vehicle_daily_mileage_source FOR EACH ROW"
        " SET NEW.daily_mileage_km = NEW.daily_mileage_km"
        " + IF(NEW.source_key LIKE '%@PLATFORM:z9s_excel', 0.01, 0)"},
       "verification failed before commit: stage=3 final=3 candidates=0 other_selected=0"},
      // Stands in for another connection selecting a candidate after the
      // deselect: the transaction sees it the same way.
      {"another source selected after the deselect",
       {"CREATE TRIGGER aply_source_upd AFTER UPDATE ON vehicle_data_source FOR EACH ROW"
        " INSERT INTO vehicle_daily_mileage_source (vin, stat_date, protocol, source_key,"
        " source_ip, daily_mileage_km, sample_count, quality_status, is_selected)"
        " VALUES ('APLYVIN01', '2026-01-02', 'JT808', 'JT808:APLYVIN01@10.0.0.9:808',"
        " '10.0.0.9', 1.000, 1, 'OK', 1)"},
       "verification failed before commit: stage=3 final=3 candidates=3 other_selected=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto trigger : c.triggers) testdb::exec(*root_, trigger);
    // Taken inside the loop, after the triggers are in place, as the state that this case must
    // return to.
    const Table sums = checksums();
    const Table seen = snapshot(*app_);

    auto outcome = applyImport(soon(), *app_, noSet);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, c.message);

    // Checksums are read by root_, another session, and so show what was committed; the snapshot
    // on app_ would also reveal writes still pending in an open transaction.
    EXPECT_EQ(checksums(), sums);
    EXPECT_EQ(snapshot(*app_), seen) << "the session's own writes were rolled back";
    for (auto name : triggerNames)
      testdb::exec(*root_, "DROP TRIGGER IF EXISTS " + std::string(name));
  }
  // The connection is left with no transaction open: the next apply commits.
  expectOutcome(applyImport(soon(), *app_, noSet));
}

// Here a statement itself is refused. Each case makes a different step fail, and the message must
// name that step in front of the server's error.
TEST_F(ApplyImport, FailedWriteCommitsNothing) {
  struct Case {
    std::string_view trigger;
    std::string_view error;
  };
  // The first case refuses updates and is hit by the deselect; the second refuses inserts, so the
  // deselect passes and the upsert fails. 1644 is the number MySQL gives to an error raised by
  // SIGNAL.
  const std::vector<Case> cases = {
      {"CREATE TRIGGER aply_cand_upd BEFORE UPDATE ON vehicle_daily_mileage_source FOR EACH ROW"
       " SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'",
       "clear other selected candidates: Error 1644 (45000): refused"},
      {"CREATE TRIGGER aply_cand_ins BEFORE INSERT ON vehicle_daily_mileage_source FOR EACH ROW"
       " SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'",
       "upsert Z9 candidates: Error 1644 (45000): refused"},
      {"CREATE TRIGGER aply_final_ins BEFORE INSERT ON vehicle_daily_mileage FOR EACH ROW"
       " SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'",
       "upsert final mileage: Error 1644 (45000): refused"},
      {"CREATE TRIGGER aply_source_upd BEFORE UPDATE ON vehicle_data_source FOR EACH ROW"
       " SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'",
       "update Z9 source metadata: Error 1644 (45000): refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    testdb::exec(*root_, c.trigger);
    const Table sums = checksums();
    const Table seen = snapshot(*app_);

    auto outcome = applyImport(soon(), *app_, noSet);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, c.error);

    EXPECT_EQ(checksums(), sums);
    EXPECT_EQ(snapshot(*app_), seen) << "the session's own writes were rolled back";
    for (auto name : triggerNames)
      testdb::exec(*root_, "DROP TRIGGER IF EXISTS " + std::string(name));
  }
  // Proves that the session is still usable after four failed applies and that their rollbacks
  // left the stage intact.
  expectOutcome(applyImport(soon(), *app_, noSet));
}

// The apply's first step makes its second temporary table, before the begin.
TEST_F(ApplyImport, PassedDeadlineFailsTheFirstStep) {
  const Table sums = checksums();
  // A negative duration makes a deadline that has already passed, so the outcome does not depend
  // on how fast the server is.
  auto outcome = applyImport(Deadline::after(-1s), *app_, noSet);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text, "lock the staged pairs' rows: context deadline exceeded");
  EXPECT_EQ(checksums(), sums);
}

TEST_F(ApplyImport, DeadlineDuringAWriteCommitsNothing) {
  const Table sums = checksums();
  // Root holds the source row, so the source update waits until the
  // deadline aborts it.
  Connection holder = testdb::connect("TESTDB_ROOT_DSN");
  // The row lock taken below lasts only as long as this transaction, so it must stay open until
  // the apply has returned.
  auto held = holder.begin(soon());
  ASSERT_TRUE(held) << held.error().text;
  auto locked = holder.queryRow(soon(), "SELECT id FROM vehicle_data_source WHERE id = 661200 FOR UPDATE");
  ASSERT_TRUE(locked) << locked.error().text;

  // Two seconds must be enough for the steps ahead of the source update, or the error would name
  // an earlier step. The wait for the lock then uses up the rest.
  auto outcome = applyImport(Deadline::after(2s), *app_, noSet);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text, "update Z9 source metadata: context deadline exceeded");

  // Releases the source row before the tables are compared; the checksums then show that the steps
  // completed before the wait were undone too.
  ASSERT_TRUE(held->rollback());
  EXPECT_EQ(checksums(), sums);
}

}  // namespace
