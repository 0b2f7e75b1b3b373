// The inspection of existing final and candidate rows, as the application
// account, over rows that root puts in place. Every VIN here starts with
// Z9INSP; those rows are removed before and after each test.

#include "reconciliation/inspection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/dsn.h"
#include "staging/staging.h"
#include "testdb_connection.h"
#include "testdb_env.h"

namespace {

using namespace std::chrono_literals;

// The 60 seconds count from the moment of the call, so each statement that takes a fresh soon()
// gets the whole span instead of sharing one budget across a test.
Deadline soon() { return Deadline::after(60s); }

// One row for fleet.vehicle_daily_mileage. An empty sourceID makes addFinals leave source_id out
// of the INSERT.
struct FinalRow {
  std::string vin;
  std::string date;
  std::string protocol;
  std::optional<std::int64_t> sourceID;
  double km;
};

// One row for fleet.vehicle_daily_mileage_source, holding just the columns that the tests vary;
// addCandidates fills in the rest with constants.
struct CandidateRow {
  std::string vin;
  std::string date;
  std::string protocol;
  std::string sourceKey;
  // Written to is_selected as it stands: 1 for a selected candidate, 0 for one that the inspection
  // must pass over.
  int selected;
};

// One row of the stage. It has no protocol, yet a final row under GBT32960 does not match it in
// the tests below, while one under JT808 does.
struct StagedRow {
  std::string vin;
  std::string date;
  double km;
};

// GoogleTest builds a new fixture for each test, so each test has its own two connections and its
// own stage. The final and candidate tables are shared by all tests, hence the cleaning on both
// sides.
class InspectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what an interrupted run may have left, since such rows would change the counts. If
    // the stage cannot be made, the assertion below skips the test body, but TearDown still runs.
    removeRows();
    auto created = createStage(soon(), app_);
    ASSERT_TRUE(created) << created.error().text;
  }
  void TearDown() override { removeRows(); }

  // Only the permanent tables need this: the stage is a temporary table and goes when its
  // connection closes.
  void removeRows() {
    testdb::exec(root_, "DELETE FROM fleet.vehicle_daily_mileage WHERE vin LIKE 'Z9INSP%'");
    testdb::exec(root_, "DELETE FROM fleet.vehicle_daily_mileage_source WHERE vin LIKE 'Z9INSP%'");
  }

  // Inserts as root, in two forms, because a row without a source ID must omit the column and take
  // its default.
  void addFinals(const std::vector<FinalRow>& rows) {
    for (const FinalRow& row : rows) {
      if (row.sourceID) {
        testdb::exec(root_,
                     "INSERT INTO fleet.vehicle_daily_mileage "
                     "(vin, stat_date, protocol, source_id, daily_mileage_km, updated_at) "
                     "VALUES (?, ?, ?, ?, ?, NOW())",
                     {row.vin, row.date, row.protocol, *row.sourceID, row.km});
      } else {
        testdb::exec(
            root_,
            "INSERT INTO fleet.vehicle_daily_mileage "
            "(vin, stat_date, protocol, daily_mileage_km, updated_at) VALUES (?, ?, ?, ?, NOW())",
            {row.vin, row.date, row.protocol, row.km});
      }
    }
  }

  // Address, mileage, sample count and quality are the same in every row, so a difference in the
  // count can only come from the key columns, the source key or the selected flag.
  void addCandidates(const std::vector<CandidateRow>& rows) {
    for (const CandidateRow& row : rows) {
      testdb::exec(
          root_,
          "INSERT INTO fleet.vehicle_daily_mileage_source "
          "(vin, stat_date, protocol, source_key, source_ip, daily_mileage_km, sample_count, "
          "quality_status, is_selected) VALUES (?, ?, ?, ?, '10.0.0.1', 1, 1, 'ok', ?)",
          {row.vin, row.date, row.protocol, row.sourceKey, row.selected});
    }
  }

  // Must go through app_, because a temporary table is visible only to the session that created
  // it. The same holds for the inspectExisting calls.
  void stage(const std::vector<StagedRow>& rows) {
    for (const StagedRow& row : rows) {
      testdb::exec(app_, "INSERT INTO tmp_z9_mileage_import VALUES (?, 'P', ?, ?)",
                   {row.vin, row.date, row.km});
    }
  }

  Connection root_ = testdb::connect("TESTDB_ROOT_DSN");
  Connection app_ = testdb::connect("TESTDB_APP_DSN");
};

// Compares field by field so that a failure names the count that differs. The total is compared
// almost exactly, so it has to arrive already rounded.
void expectStats(const existingStats& got, const existingStats& want) {
  EXPECT_EQ(got.ExistingFinalRows, want.ExistingFinalRows);
  EXPECT_EQ(got.NewFinalRows, want.NewFinalRows);
  EXPECT_EQ(got.ChangedExistingFinalRows, want.ChangedExistingFinalRows);
  EXPECT_EQ(got.UnchangedExistingFinalRows, want.UnchangedExistingFinalRows);
  EXPECT_EQ(got.OtherSourceFinalRows, want.OtherSourceFinalRows);
  EXPECT_EQ(got.OtherSelectedCandidateRows, want.OtherSelectedCandidateRows);
  EXPECT_DOUBLE_EQ(got.ExistingFinalTotalKM, want.ExistingFinalTotalKM);
}

TEST_F(InspectTest, CountsFinalRowsAndOtherSelectedCandidatesOfTheStagedKeys) {
  // Source and mileage are judged apart: OTH has another source but equal mileage, CHG the
  // reverse, and NULL differs in both, so it counts as changed and as other source.
  addFinals({
      {"Z9INSPNEW2", "2026-01-01", "GBT32960", 661200, 5},  // another protocol: still new
      {"Z9INSPCHG", "2026-01-02", "JT808", 661200, 10.001},  // changed by 0.001
      {"Z9INSPSAME", "2026-01-02", "JT808", 661200, 7.5},
      {"Z9INSPOTH", "2026-01-02", "JT808", 42, 3.333},
      {"Z9INSPNULL", "2026-01-02", "JT808", std::nullopt, 1.112},
      {"Z9INSPCHG", "2026-01-03", "JT808", 42, 100},  // a day not staged
  });
  addCandidates({
      {"Z9INSPCHG", "2026-01-02", "JT808", "JT808:Z9INSPCHG@10.0.0.1:7000", 1},
      {"Z9INSPCHG", "2026-01-02", "JT808", "JT808:Z9INSPCHG@10.0.0.2:7000", 1},
      {"Z9INSPCHG", "2026-01-02", "JT808", "JT808:Z9INSPCHG@PLATFORM:z9s_excel", 1},
      {"Z9INSPCHG", "2026-01-02", "JT808", "JT808:Z9INSPCHG@10.0.0.3:7000", 0},
      {"Z9INSPCHG", "2026-01-02", "GBT32960", "GBT32960:Z9INSPCHG@10.0.0.1:7000", 1},
      {"Z9INSPSAME", "2026-01-02", "JT808", "JT808:Z9INSPSAME@10.0.0.1:7000", 1},
      {"Z9INSPSAME", "2026-01-05", "JT808", "JT808:Z9INSPSAME@10.0.0.4:7000", 1},
      // The import's key of another VIN is another source here.
      {"Z9INSPNEW1", "2026-01-01", "JT808", "JT808:Z9INSPOTH@PLATFORM:z9s_excel", 1},
  });
  stage({
      {"Z9INSPNEW1", "2026-01-01", 10},
      {"Z9INSPNEW2", "2026-01-01", 5},
      {"Z9INSPCHG", "2026-01-02", 10},
      {"Z9INSPSAME", "2026-01-02", 7.5},
      {"Z9INSPOTH", "2026-01-02", 3.333},
      {"Z9INSPNULL", "2026-01-02", 1.111},
  });

  auto stats = inspectExisting(soon(), app_);
  ASSERT_TRUE(stats) << stats.error().text;
  // The total adds the final rows, not the staged ones: 10.001 + 7.5 + 3.333 + 1.112 = 21.946,
  // whereas the staged values of the same keys make 21.944 and would round to 21.94.
  expectStats(*stats, {
                          .ExistingFinalRows = 4,
                          .NewFinalRows = 2,
                          .ChangedExistingFinalRows = 2,    // CHG, NULL
                          .UnchangedExistingFinalRows = 2,  // SAME, OTH
                          .OtherSourceFinalRows = 2,        // OTH, NULL
                          .OtherSelectedCandidateRows = 4,
                          .ExistingFinalTotalKM = 21.95,  // 21.946 rounded
                      });
}

TEST_F(InspectTest, ADifferenceOfHalfAMetreIsNoChange) {
  // The stage keeps three decimals; a fourth one lets the test put a staged
  // value exactly on the threshold.
  testdb::exec(app_,
               "ALTER TABLE tmp_z9_mileage_import MODIFY daily_mileage_km decimal(18,4) NOT NULL");
  // All finals are 10, so the staged value alone decides. B1 and B2 lie exactly 0.0005 above and
  // below and stay unchanged; B3, 0.0006 away, is the one change.
  addFinals({
      {"Z9INSPB1", "2026-01-01", "JT808", 661200, 10},
      {"Z9INSPB2", "2026-01-01", "JT808", 661200, 10},
      {"Z9INSPB3", "2026-01-01", "JT808", 661200, 10},
      {"Z9INSPB4", "2026-01-01", "JT808", 661200, 10},
  });
  stage({
      {"Z9INSPB1", "2026-01-01", 10.0005},
      {"Z9INSPB2", "2026-01-01", 9.9995},
      {"Z9INSPB3", "2026-01-01", 10.0006},
      {"Z9INSPB4", "2026-01-01", 10},
  });
  auto stats = inspectExisting(soon(), app_);
  ASSERT_TRUE(stats) << stats.error().text;
  expectStats(*stats, {
                          .ExistingFinalRows = 4,
                          .NewFinalRows = 0,
                          .ChangedExistingFinalRows = 1,
                          .UnchangedExistingFinalRows = 3,
                          .OtherSourceFinalRows = 0,
                          .OtherSelectedCandidateRows = 0,
                          .ExistingFinalTotalKM = 40,
                      });
}

TEST_F(InspectTest, StagedKeysWithoutFinalRowsAreAllNew) {
  // One VIN on two days makes two keys, and a staged mileage of 0 still counts as a row.
  stage({{"Z9INSPNEW1", "2026-01-01", 10}, {"Z9INSPNEW1", "2026-01-02", 0}});
  auto stats = inspectExisting(soon(), app_);
  ASSERT_TRUE(stats) << stats.error().text;
  // Fields left out of the braces are zero, so this also checks that the total is 0 when no final
  // row matches, where a plain SQL SUM would give NULL.
  expectStats(*stats, {.NewFinalRows = 2});
}

TEST_F(InspectTest, AnEmptyStageGivesZeros) {
  // Both rows would count if their key were staged, so zeros show that the staged keys drive every
  // figure.
  addFinals({{"Z9INSPCHG", "2026-01-02", "JT808", 42, 10}});
  addCandidates({{"Z9INSPCHG", "2026-01-02", "JT808", "JT808:Z9INSPCHG@10.0.0.1:7000", 1}});
  auto stats = inspectExisting(soon(), app_);
  ASSERT_TRUE(stats) << stats.error().text;
  expectStats(*stats, {});
}

TEST_F(InspectTest, WithoutAStageTheServersErrorPasses) {
  // Without its temporary table the name means a table the account may not
  // read.
  testdb::exec(app_, "DROP TEMPORARY TABLE tmp_z9_mileage_import");
  // Only the start of the message is compared, which leaves the server's wording after it open.
  auto stats = inspectExisting(soon(), app_);
  ASSERT_FALSE(stats);
  EXPECT_TRUE(stats.error().text.starts_with("Error 1142 (42000): SELECT command denied"))
      << stats.error().text;
}

}  // namespace
