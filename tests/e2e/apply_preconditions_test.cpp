// What the apply would meet only at its end, checked before anything is
// staged: the data-source row's update and the server's limits on one
// transaction.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "restore_fixture.h"

namespace {

using namespace restore_test;

class ApplyPreconditions : public RestoreFixture {};

TEST_F(ApplyPreconditions, ZeroDateInTheDataSourceRowFailsTheApplyBeforeTheLoad) {
  installFixture();
  {
    // Left by older software, under a lenient mode.
    FleetDb lenient;
    lenient.exec("SET SESSION sql_mode = ''");
    lenient.exec("UPDATE fleet.vehicle_data_source SET first_seen_at = '0000-00-00 00:00:00' WHERE id = 661200");
  }
  const Snapshot before = snapshot();
  const std::string inputPath = input("in.csv", "10.5", "0.25", "1");
  const std::string backups = backupDir("backup");
  const ProcessOutcome applied = apply(inputPath, backups);
  EXPECT_EQ(applied.exitStatus, 1);
  EXPECT_EQ(applied.err,
            "vehicle_data_source.first_seen_at is 0000-00-00 00:00:00, which the apply's update would write back and "
            "the server's sql_mode refuses: set it to NULL or a real time first\n");
  EXPECT_EQ(applied.out, "");
  expectSame(snapshot(), before);
  EXPECT_FALSE(std::filesystem::exists(backups + "/vehicle_daily_mileage_before.csv.gz"));

  // The dry run writes nothing and reports as before.
  ProcessOptions options;
  options.environment["MYSQL_DSN"] = testdb::env("TESTDB_APP_DSN");
  const ProcessOutcome dryRun = runProcess(importer, {"-input", inputPath}, options);
  EXPECT_EQ(dryRun.exitStatus, 0) << dryRun.err;
  EXPECT_EQ(dryRun.err, "");
}

// The test server has no binary log and no cluster: limits it holds for
// them do not apply, and the apply goes through with standard error empty.
// (The decision itself is tested on its inputs in the unit tests.)
TEST_F(ApplyPreconditions, LimitsOfWhatTheServerDoesNotRunAreLeftAlone) {
  installFixture();
  FleetDb root;
  const auto global = [&root](const char* name) { return root.rows(fmt::format("SELECT @@GLOBAL.{}", name))[0][0]; };
  ASSERT_EQ(global("log_bin"), "0");
  ASSERT_EQ(global("wsrep_on"), "0");
  const std::string cacheSize = global("max_binlog_cache_size");
  const std::string wsRows = global("wsrep_max_ws_rows");
  root.exec("SET GLOBAL max_binlog_cache_size = 4096");
  root.exec("SET GLOBAL wsrep_max_ws_rows = 1");
  const ProcessOutcome applied = apply(input("in.csv", "10.5", "0.25", "1"), backupDir("backup"));
  root.exec(fmt::format("SET GLOBAL max_binlog_cache_size = {}", cacheSize));
  root.exec(fmt::format("SET GLOBAL wsrep_max_ws_rows = {}", wsRows));
  EXPECT_EQ(applied.exitStatus, 0) << applied.err;
  EXPECT_EQ(applied.err, "");
}

}  // namespace
