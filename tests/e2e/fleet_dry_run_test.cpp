// A dry run over a small fleet: mapping sources, plate resolution, staging
// and the existing rows, compared as whole reports.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>

#include "fleet_db.h"
#include "input_fixture.h"
#include "run_process.h"
#include "temp_dir.h"

namespace {

// Runs the built executable against a real test database and pins its report, its error text and
// its exit status. The fixture widens the final table's mileage column and clears its own rows;
// each test then inserts rows, writes CSV files to a temporary directory and starts the program
// through dryRun. Where table checksums are taken before and after a run, they must match, since a
// dry run may not change stored data. All fixture VINs need the E2E prefix, because cleanup finds
// rows by it.
const std::string program = Z9_EXECUTABLE;


constexpr std::string_view header = inputHeader;

// Replaces both run times with T so that the rest of the report can be compared literally. A stamp
// of another shape, such as one with fractional seconds, is left in place and makes the whole
// comparison fail.
std::string withoutTimes(const std::string& report) {
  // The re delimiter is needed because the pattern itself contains a parenthesis followed by a
  // quote, which would end a plain raw string.
  static const std::regex stamp(R"re("(started_at|completed_at)": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")re");
  return std::regex_replace(report, stamp, "\"$1\": \"T\"");
}

class FleetDryRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Rows left by an aborted run would otherwise be counted in this one.
    removeFixture();
    // The final table keeps a fourth decimal here so that a difference of
    // exactly 0.0005 can be stored.
    db.exec("ALTER TABLE fleet.vehicle_daily_mileage MODIFY daily_mileage_km decimal(12,4) NOT NULL");
  }
  void TearDown() override {
    // Rows go before the column is narrowed, so that no four-decimal value such as 10.0005 has to
    // fit three decimals.
    removeFixture();
    db.exec("ALTER TABLE fleet.vehicle_daily_mileage MODIFY daily_mileage_km decimal(12,3) NOT NULL");
  }

  void removeFixture() {
    // The lowercase pattern covers the e2ecasevin row that the case collision test inserts.
    db.exec("DELETE FROM fleet.vehicle WHERE vin LIKE 'E2E%' OR vin LIKE 'e2e%'");
    db.exec("DELETE FROM fleet.vehicle_identifier WHERE vin LIKE 'E2E%'");
    db.exec("DELETE FROM fleet.vehicle_daily_mileage WHERE vin LIKE 'E2E%'");
    db.exec("DELETE FROM fleet.vehicle_daily_mileage_source WHERE vin LIKE 'E2E%'");
  }

  // The DSN reaches the program through the environment, so the arguments hold just what a test
  // varies. None of the callers passes -apply, which keeps the run dry.
  ProcessOutcome dryRun(const std::vector<std::string>& arguments) {
    ProcessOptions options;
    options.environment["MYSQL_DSN"] = testdb::env("TESTDB_APP_DSN");
    options.environment["TZ"] = "UTC";
    return runProcess(program, arguments, options);
  }

  FleetDb db;
  TempDir dir;
};

TEST_F(FleetDryRun, WholeReport) {
  // E2E-F6 and E2E-F7 share one VIN and so collide. The spaces around E2E-G8 are trimmed, but the
  // tab before E2E-H9 is not, and E2E-i10 does not match the input's E2E-I10; both input plates
  // end up unmapped.
  db.exec(R"(INSERT INTO fleet.vehicle (vin, plate) VALUES
      ('E2EVIN0001', 'E2E-A1'),
      ('E2EVIN0004', 'E2E-D4'),
      ('E2EVIN0005', 'E2E-E5'),
      ('E2EVIN0006', 'E2E-F6'), ('E2EVIN0006', 'E2E-F7'),
      ('E2EVIN0008', '  E2E-G8  '),
      ('E2EVIN0009', '\tE2E-H9'),
      ('E2EVIN0010', 'E2E-i10'),
      ('E2EVIN0011', NULL), ('E2EVIN0012', '   '))");
  // E2E-D4 gets a second VIN here and becomes ambiguous. The disabled row for E2E-C3 must be
  // ignored, or that plate would be ambiguous too.
  db.exec(R"(INSERT INTO fleet.vehicle_identifier (vin, plate, enabled) VALUES
      ('E2EVIN0001', 'E2E-A1', 1),
      ('E2EVIN0002', 'E2E-B2', 1),
      ('E2EVIN0099', 'E2E-C3', 0),
      ('E2EVIN0044', 'E2E-D4', 1))");
  // E2E-E5 conflicts with the vehicle table, while E2E-B2 repeats the identifier's VIN and stays
  // mapped. A blank VIN maps nothing, so E2E-Z99 is unmapped.
  const std::string mappingCsv = dir.write("mapping.csv",
                                           "vin,plate,note\n"
                                           "E2EVIN0003, E2E-C3 ,x\n"
                                           "E2EVIN0055,E2E-E5,x\n"
                                           "E2EVIN0002,E2E-B2,x\n"
                                           " ,E2E-Z99,x\n");
  // Existing final rows of E2E-A1's vehicle: unchanged from this source,
  // changed from another, unchanged with no source, and one of another
  // protocol, which leaves its day new.
  db.exec(R"(INSERT INTO fleet.vehicle_daily_mileage
      (vin, stat_date, protocol, source_id, daily_mileage_km, latest_total_mileage_km, updated_at) VALUES
      ('E2EVIN0001', '2026-01-01', 'JT808', 661200, 10.0000, NULL, '2026-07-01 00:00:00'),
      ('E2EVIN0001', '2026-01-02', 'JT808', 5, 10.0010, NULL, '2026-07-01 00:00:00'),
      ('E2EVIN0001', '2026-01-03', 'JT808', NULL, 10.0005, NULL, '2026-07-01 00:00:00'),
      ('E2EVIN0001', '2026-01-04', 'GBT32960', 661200, 99, NULL, '2026-07-01 00:00:00'))");
  // Just the first two rows count as other selected candidates. The rest are the import's own
  // source key, an unselected row, another protocol and a VIN that is not staged.
  db.exec(R"(INSERT INTO fleet.vehicle_daily_mileage_source
      (vin, stat_date, protocol, source_key, source_ip, daily_mileage_km, sample_count, quality_status, is_selected) VALUES
      ('E2EVIN0001', '2026-01-01', 'JT808', 'JT808:E2EVIN0001@10.0.0.1', '10.0.0.1', 9, 3, 'OK', 1),
      ('E2EVIN0001', '2026-01-01', 'JT808', 'JT808:E2EVIN0001@10.0.0.2', '10.0.0.2', 9, 3, 'OK', 1),
      ('E2EVIN0001', '2026-01-02', 'JT808', 'JT808:E2EVIN0001@PLATFORM:z9s_excel', 'manual-z9s-excel', 10, 1, 'OK', 1),
      ('E2EVIN0001', '2026-01-03', 'JT808', 'JT808:E2EVIN0001@10.0.0.3', '10.0.0.3', 9, 3, 'OK', 0),
      ('E2EVIN0001', '2026-01-04', 'GBT32960', 'GBT32960:E2EVIN0001@10.0.0.4', '10.0.0.4', 9, 3, 'OK', 1),
      ('E2EVIN0077', '2026-01-01', 'JT808', 'JT808:E2EVIN0077@10.0.0.1', '10.0.0.1', 9, 3, 'OK', 1))");

  const std::string input = dir.write(
      "fleet.csv", std::string(header) + periodRows("E2E-A1", "10") + periodRows("E2E-B2", "0") +
                       periodRows("E2E-C3", "1.5") + periodRows(" E2E-G8 ", " 2.25 ") +
                       periodRows("E2E-D4", "1") + periodRows("E2E-E5", "1") + periodRows("E2E-F6", "1") +
                       periodRows("E2E-F7", "1") + periodRows("E2E-H9", "1") + periodRows("E2E-I10", "1") +
                       periodRows("E2E-Z99", "1"));

  const auto before = db.checksums();
  const ProcessOutcome outcome = dryRun({"-input", input, "-mapping-csv", mappingCsv});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  // Each plate has 181 days: 11 plates give 1991 source rows, and the four mapped ones give 724
  // staged rows with (10 + 0 + 1.5 + 2.25) * 181 = 2488.75 km. Three staged pairs have a JT808
  // final row, leaving 721 new. Of those three, 10.0010 is changed against 10, while 10.0005 lies
  // exactly on the tolerance and is unchanged. Source 5 and NULL both count as another source. The
  // stored 30.0015 km is reported as 30.
  EXPECT_EQ(withoutTimes(outcome.out), R"({
  "mode": "dry_run",
  "started_at": "T",
  "completed_at": "T",
  "source": {
    "rows": 1991,
    "vehicles": 11,
    "dates": 181,
    "positive_rows": 1810,
    "zero_rows": 181,
    "total_km": 3755.75,
    "min_date": "2026-01-01",
    "max_date": "2026-06-30",
    "plate_count": 11
  },
  "stage": {
    "rows": 724,
    "vehicles": 4,
    "dates": 181,
    "positive_rows": 543,
    "zero_rows": 181,
    "total_km": 2488.75,
    "mapped_plates": 4,
    "unmapped_plates": 3,
    "ambiguous_plates": 2,
    "vin_collision_plates": 2
  },
  "existing": {
    "existing_final_rows": 3,
    "new_final_rows": 721,
    "changed_existing_final_rows": 1,
    "unchanged_existing_final_rows": 2,
    "other_source_final_rows": 2,
    "other_selected_candidate_rows": 2,
    "existing_final_total_km": 30
  },
  "unmapped_plates": [
    "E2E-H9",
    "E2E-I10",
    "E2E-Z99"
  ],
  "ambiguous_plates": [
    "E2E-D4",
    "E2E-E5"
  ],
  "vin_collision_plates": [
    "E2E-F6",
    "E2E-F7"
  ],
  "final_matched_rows": 0,
  "final_total_km": 0,
  "candidate_matched_rows": 0,
  "other_selected_rows": 0,
  "source_id": 661200
}
)");
  EXPECT_EQ(db.checksums(), before);
}

// The plates go in as NOPE2, NOPE1 and must come out sorted. Lists without entries print as null,
// not as an empty array, and totals over no rows print as 0.
TEST_F(FleetDryRun, NoMappedPlateReportsZerosAndTheUnmappedList) {
  const std::string input = dir.write("fleet.csv", std::string(header) + periodRows("E2E-NOPE2", "3") +
                                                       periodRows("E2E-NOPE1", "4"));
  const ProcessOutcome outcome = dryRun({"-input", input});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  const std::string report = withoutTimes(outcome.out);
  EXPECT_NE(report.find(R"(  "stage": {
    "rows": 0,
    "vehicles": 0,
    "dates": 0,
    "positive_rows": 0,
    "zero_rows": 0,
    "total_km": 0,
    "mapped_plates": 0,
    "unmapped_plates": 2,
    "ambiguous_plates": 0,
    "vin_collision_plates": 0
  },
  "existing": {
    "existing_final_rows": 0,
    "new_final_rows": 0,
    "changed_existing_final_rows": 0,
    "unchanged_existing_final_rows": 0,
    "other_source_final_rows": 0,
    "other_selected_candidate_rows": 0,
    "existing_final_total_km": 0
  },
  "unmapped_plates": [
    "E2E-NOPE1",
    "E2E-NOPE2"
  ],
  "ambiguous_plates": null,
  "vin_collision_plates": null,)"),
            std::string::npos)
      << report;
}

// These two VINs are not reported as a collision: the run fails on the server's duplicate key
// error instead, with no partial report on standard output. The test compares just the start of
// the message.
TEST_F(FleetDryRun, VinsDifferingOnlyInCaseCollideInTheStage) {
  db.exec("INSERT INTO fleet.vehicle (vin, plate) VALUES ('E2ECASEVIN', 'E2E-P1'), ('e2ecasevin', 'E2E-P2')");
  const std::string input =
      dir.write("fleet.csv", std::string(header) + periodRows("E2E-P1", "1") + periodRows("E2E-P2", "2"));
  const auto before = db.checksums();
  const ProcessOutcome outcome = dryRun({"-input", input});
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_TRUE(outcome.err.starts_with("Error 1062 (23000): Duplicate entry ")) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(db.checksums(), before);
}

TEST_F(FleetDryRun, MappingFileErrors) {
  const std::string input = dir.write("fleet.csv", std::string(header) + periodRows("E2E-A1", "1"));
  struct Case {
    std::string mappingCsv;
    std::string error;
  };
  const std::string missing = (dir.path() / "missing.csv").string();
  // A single space counts as a given path, hence the two spaces after "open". Header names are
  // case-sensitive, a header with too few columns has its own message, and an empty file gives
  // EOF.
  const std::vector<Case> cases = {
      {" ", "open  : no such file or directory"},
      {missing, "open " + missing + ": no such file or directory"},
      {dir.write("capital.csv", "VIN,plate\n"), "unexpected mapping CSV header: [VIN plate]"},
      {dir.write("one.csv", "vin\n"), "mapping CSV must contain vin,plate"},
      {dir.write("empty.csv", ""), "EOF"},
  };
  for (const Case& c : cases) {
    const ProcessOutcome outcome = dryRun({"-input", input, "-mapping-csv", c.mappingCsv});
    EXPECT_EQ(outcome.exitStatus, 1) << c.mappingCsv;
    EXPECT_EQ(outcome.err, c.error + "\n");
  }
}

}  // namespace
