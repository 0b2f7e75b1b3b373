// The apply against a server with row-based binary logging, as a replicated
// MySQL 8 runs: the limits the binary log sets on one transaction end the
// apply before anything is staged, not at its commit after the whole load.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fleet_db.h"
#include "input_fixture.h"
#include "run_process.h"
#include "temp_dir.h"

namespace {

const std::string importer = Z9_EXECUTABLE;

// Each test starts from the server's own global settings and three freshly inserted vehicles, and
// hands both back at the end.
class BinaryLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked first, since without a binary log neither limit would apply and the refusals below
    // could not occur.
    ASSERT_EQ(global("log_bin"), "1");
    cacheSize_ = global("max_binlog_cache_size");
    format_ = global("binlog_format");
    // Rows left by an interrupted run go first, so that the insert starts from none.
    removeRows();
    db.exec("INSERT INTO fleet.vehicle (vin, plate) VALUES ('E2EBL01', 'E2E-BL1'), ('E2EBL02', 'E2E-BL2'), "
            "('E2EBL03', 'E2E-BL3')");
  }

  void TearDown() override {
    // A number must be written back bare, while the format below is a string and needs quotes.
    db.exec(fmt::format("SET GLOBAL max_binlog_cache_size = {}", cacheSize_));
    db.exec(fmt::format("SET GLOBAL binlog_format = '{}'", format_));
    removeRows();
  }

  // Imported rows are stored under the VINs their plates map to, so the one prefix finds them in
  // all three tables.
  void removeRows() {
    for (const char* table : {"vehicle", "vehicle_daily_mileage", "vehicle_daily_mileage_source"}) {
      db.exec(fmt::format("DELETE FROM fleet.{} WHERE vin LIKE 'E2EBL%'", table));
    }
  }

  std::string global(const char* name) { return db.rows(fmt::format("SELECT @@GLOBAL.{}", name))[0][0]; }

  // Runs the importer under the application account; the fixture's own connection uses the root
  // one, which may set globals.
  ProcessOutcome apply(const std::string& backups) {
    const std::string input = dir.write("in.csv", std::string(inputHeader) + periodRows("E2E-BL1", "1.5") +
                                                      periodRows("E2E-BL2", "2") + periodRows("E2E-BL3", "3"));
    ProcessOptions options;
    options.environment["MYSQL_DSN"] = testdb::binlogEnv("TESTDB_APP_DSN");
    return runProcess(importer, {"-input", input, "-apply", "-backup-dir", backups}, options);
  }

  FleetDb db{testdb::binlogEnv("TESTDB_ROOT_DSN")};
  TempDir dir;
  std::string cacheSize_;
  std::string format_;
};

TEST_F(BinaryLog, LimitsTheCommitWouldMeetEndTheApplyBeforeTheLoad) {
  struct Case {
    std::string name;
    std::string arrange;
    std::string error;
  };
  // 3 vehicles × 181 days; at least 40 bytes each.
  const std::vector<Case> cases = {
      {"a binary log cache too small", "SET GLOBAL max_binlog_cache_size = 4096",
       "max_binlog_cache_size is 4096, and the apply's one transaction is estimated at 21720 bytes or more for 543 "
       "staged rows: the server would refuse it\n"},
      {"statement-based logging", "SET GLOBAL binlog_format = 'STATEMENT'",
       "binlog_format is STATEMENT with log_bin ON, and the server refuses the apply's READ COMMITTED writes under "
       "it (543 staged rows): use ROW or MIXED\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // TearDown must come first: SetUp saves the current globals, and would otherwise keep the
    // previous case's 4096 as the value to restore.
    TearDown();
    SetUp();
    // The importer opens its own connection later, so its session starts from the changed global.
    db.exec(c.arrange);
    const auto before = db.checksums();
    // A directory per case, so a backup written by one cannot be mistaken for another's.
    const std::string backups = (dir.path() / c.name).string();
    const ProcessOutcome applied = apply(backups);
    EXPECT_EQ(applied.exitStatus, 1);
    EXPECT_EQ(applied.err, c.error);
    EXPECT_EQ(applied.out, "");
    EXPECT_EQ(db.checksums(), before);
    EXPECT_FALSE(std::filesystem::exists(backups + "/vehicle_daily_mileage_before.csv.gz"));
  }

  // Within the limits the apply commits, standard error empty.
  TearDown();
  // The last case left STATEMENT set; this pair of calls puts the saved format back before the run
  // that must succeed.
  SetUp();
  const ProcessOutcome applied = apply((dir.path() / "within").string());
  EXPECT_EQ(applied.exitStatus, 0) << applied.err;
  EXPECT_EQ(applied.err, "");
  // One final row per vehicle and day: 3 × 181 = 543.
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM fleet.vehicle_daily_mileage WHERE vin LIKE 'E2EBL%'")[0][0], "543");
}

}  // namespace
