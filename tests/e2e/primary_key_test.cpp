// Servers that require a primary key on every table they create (MySQL's
// sql_require_primary_key, MariaDB's innodb_force_primary_key) refuse a
// temporary table without one: every program's temporary tables have one.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "restore_fixture.h"

namespace {

using namespace restore_test;

// Turns the server's requirement on for as long as it lives.
class PrimaryKeysRequired {
 public:
  PrimaryKeysRequired() { db_.exec("SET GLOBAL innodb_force_primary_key = ON"); }
  ~PrimaryKeysRequired() { db_.exec("SET GLOBAL innodb_force_primary_key = OFF"); }
  PrimaryKeysRequired(const PrimaryKeysRequired&) = delete;
  PrimaryKeysRequired& operator=(const PrimaryKeysRequired&) = delete;

 private:
  FleetDb db_;
};

class PrimaryKeys : public RestoreFixture {};

TEST_F(PrimaryKeys, DryRunApplyAndRestoreRunOnAServerThatRequiresThem) {
  installFixture();
  const Snapshot before = snapshot();
  const std::string backups = backupDir("backup");
  const std::string inputPath = input("in.csv", "10.5", "0.25", "1");
  {
    // After the fixture's own copy of the data-source row, a table without
    // a key, was made.
    PrimaryKeysRequired required;
    FleetDb probe;
    ASSERT_EQ(probe.rows("SELECT @@GLOBAL.innodb_force_primary_key")[0][0], "1");

    ProcessOptions options;
    options.environment["MYSQL_DSN"] = testdb::env("TESTDB_APP_DSN");
    const ProcessOutcome dryRun = runProcess(importer, {"-input", inputPath}, options);
    ASSERT_EQ(dryRun.exitStatus, 0) << dryRun.err;
    applyInItsOwnSecond(inputPath, backups);
    for (const char* mode : {"-apply=false", "-apply"}) {
      const ProcessOutcome restored = restore({"-backup-dir", backups, mode});
      ASSERT_EQ(restored.exitStatus, 0) << mode << ": " << restored.err;
    }
  }
  // As the first restore test finds it: the text columns the backup cannot
  // carry keep what the apply wrote.
  const Snapshot after = snapshot();
  EXPECT_EQ(after.finals, before.finals);
  EXPECT_EQ(after.candidates, before.candidates);
}

}  // namespace
