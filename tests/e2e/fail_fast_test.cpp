// An apply that cannot succeed ends before the first row is staged: the
// backup directory and every statement of the backups and the apply are
// checked once the stage table exists, empty.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "fleet_db.h"
#include "input_fixture.h"
#include "run_process.h"
#include "temp_dir.h"

namespace {

// Z9_EXECUTABLE has to expand to a string literal with the path of the built program; nothing here
// defines it.
const std::string program = Z9_EXECUTABLE;

// The application's rights, less what a case takes away.
constexpr std::string_view restrictedUser = "z9failfast";
// Goes unescaped into a quoted SQL literal and into the DSN, so it must hold no quote and no DSN
// separator.
constexpr std::string_view restrictedPassword = "ffPass-1";

// Runs the program under an account whose rights a case can trim, and counts stage inserts from
// the server's general log. The log settings, the account and the remark column belong to the
// whole server, so a test using them at the same time would disturb the results.
class FailFast : public ::testing::Test {
 protected:
  void SetUp() override {
    // Rows left by an aborted run go first, so that the insert below does not add to them.
    removeFixture();
    db.exec("INSERT INTO fleet.vehicle (vin, plate) VALUES ('E2EFF01', 'E2E-FF1'), ('E2EFF02', 'E2E-FF2')");
    // The destination is set before logging starts: stageInsertsLogged reads the mysql.general_log
    // table, which a log written to a file would not fill.
    db.exec("SET GLOBAL log_output = 'TABLE'");
    db.exec("SET GLOBAL general_log = 'ON'");
  }

  void TearDown() override {
    // Logging stops before the truncation, or the statements after it would fill the table again.
    db.exec("SET GLOBAL general_log = 'OFF'");
    db.exec("TRUNCATE mysql.general_log");
    db.exec(fmt::format("DROP USER IF EXISTS '{}'@'%'", restrictedUser));
    // TearDown also runs after a failed ASSERT, so the column may still be missing here. The count
    // guards the ALTER, which fails when the column exists.
    if (db.rows("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = 'fleet' "
                "AND table_name = 'vehicle_data_source' AND column_name = 'remark'")[0][0] == "0") {
      db.exec("ALTER TABLE fleet.vehicle_data_source ADD COLUMN remark varchar(255) NULL");
    }
    removeFixture();
  }

  void removeFixture() { db.exec("DELETE FROM fleet.vehicle WHERE vin LIKE 'E2EFF%'"); }

  // The account with the application's rights, except those `withhold` names
  // as "RIGHT ON TABLE".
  void createRestrictedUser(std::string_view withhold) {
    // Dropping the account takes the previous case's grants with it.
    db.exec(fmt::format("DROP USER IF EXISTS '{}'@'%'", restrictedUser));
    db.exec(fmt::format("CREATE USER '{}'@'%' IDENTIFIED BY '{}'", restrictedUser, restrictedPassword));
    // CREATE TEMPORARY TABLES cannot be granted on a single table, so its entry uses `*`, which
    // becomes fleet.* below.
    const std::vector<std::pair<std::string, std::string>> grants = {
        {"SELECT", "vehicle"},
        {"SELECT", "vehicle_identifier"},
        {"SELECT", "vehicle_daily_mileage"},
        {"INSERT", "vehicle_daily_mileage"},
        {"UPDATE", "vehicle_daily_mileage"},
        {"SELECT", "vehicle_daily_mileage_source"},
        {"INSERT", "vehicle_daily_mileage_source"},
        {"UPDATE", "vehicle_daily_mileage_source"},
        {"SELECT", "vehicle_data_source"},
        {"UPDATE", "vehicle_data_source"},
        {"CREATE TEMPORARY TABLES", "*"},
    };
    for (const auto& [right, table] : grants) {
      // The whole text must match, as in "UPDATE ON vehicle_data_source"; a misspelt right matches
      // nothing and is granted after all.
      if (withhold == right + " ON " + table) continue;
      db.exec(fmt::format("GRANT {} ON fleet.{} TO '{}'@'%'", right, table, restrictedUser));
    }
  }

  // The application's DSN with the restricted account in place of its own.
  static std::string restrictedDsn() {
    // Keeps the DSN from its first '@' on, so "u:p@tcp(h)/d" becomes
    // "z9failfast:ffPass-1@tcp(h)/d". The application's password must therefore hold no '@', and a
    // DSN without one makes substr throw.
    const std::string app = testdb::env("TESTDB_APP_DSN");
    return fmt::format("{}:{}{}", restrictedUser, restrictedPassword, app.substr(app.find('@')));
  }

  // Counts text and prepared executions alike. Preparing the insert is logged as Prepare and does
  // not count, so checking the statement in advance is allowed. This query is logged too, but
  // starts with SELECT and does not match the pattern.
  std::int64_t stageInsertsLogged() {
    return std::stoll(db.rows("SELECT COUNT(*) FROM mysql.general_log "
                              "WHERE command_type IN ('Query', 'Execute') "
                              "AND argument LIKE 'INSERT INTO tmp_z9_mileage_import%'")[0][0]);
  }

  std::string input() {
    return dir.write("fleet.csv",
                     std::string(inputHeader) + periodRows("E2E-FF1", "10.5") + periodRows("E2E-FF2", "0.25"));
  }

  FleetDb db;
  TempDir dir;
};

TEST_F(FailFast, AnApplyThatCannotSucceedEndsBeforeAnyRowIsStaged) {
  const std::string backups = (dir.path() / "backups").string();
  const std::string in = input();
  struct Case {
    std::string name;
    // Runs after the backup directory is made afresh and before the checksums are taken, so it may
    // change the directory, the account and the schema.
    std::function<void()> arrange;
    std::vector<std::string> wrapper;  // runs the program inside it, when given
    std::string error;
  };
  // The server names the client by the address it sees, so the connection has to arrive from
  // 127.0.0.1.
  const std::string denied = fmt::format("command denied to user '{}'@'127.0.0.1' for table", restrictedUser);
  const std::vector<Case> cases = {
      {"no UPDATE on the data-source table", [&] { createRestrictedUser("UPDATE ON vehicle_data_source"); },
       {},
       fmt::format("update Z9 source metadata: Error 1142 (42000): UPDATE {} `fleet`.`vehicle_data_source`",
                   denied)},
      {"no INSERT on the final table", [&] { createRestrictedUser("INSERT ON vehicle_daily_mileage"); },
       {},
       fmt::format("upsert final mileage: Error 1142 (42000): INSERT {} `fleet`.`vehicle_daily_mileage`", denied)},
      {"a missing remark column",
       [&] {
         // Full rights, so that the missing column is what stops the apply.
         createRestrictedUser("");
         db.exec("ALTER TABLE fleet.vehicle_data_source DROP COLUMN remark");
       },
       {},
       "update Z9 source metadata: Error 1054 (42S22): Unknown column 'remark' in 'SET'"},
      {"a read-only backup directory", [&] { createRestrictedUser(""); },
       {"/usr/bin/unshare", "--mount", "--propagation", "private", "sh", "-c",
        "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"", backups},
       "access " + backups + ": read-only file system"},
      {"a foreign-owned backup directory",
       [&] {
         createRestrictedUser("");
         // Giving a directory to another user needs root, as does the mount in the case above.
         ASSERT_EQ(::chown(backups.c_str(), 65534, 65534), 0);
       },
       {},
       "backup directory " + backups + ": is not owned by the running user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Making the directory anew drops the owner an earlier case gave it.
    std::filesystem::remove_all(backups);
    std::filesystem::create_directory(backups);
    std::filesystem::permissions(backups, std::filesystem::perms::owner_all);
    c.arrange();
    // Clears what earlier cases logged, so that the count below covers this run.
    db.exec("TRUNCATE mysql.general_log");
    const auto before = db.checksums();

    std::vector<std::string> arguments = {"-input", in, "-apply", "-backup-dir", backups};
    std::string executable = program;
    if (!c.wrapper.empty()) {
      executable = c.wrapper.front();
      // The shell script takes the first word after it as $0, here the backup directory, and the
      // rest as "$@", here the program and its arguments. It makes the directory read-only in a
      // private mount namespace, which ends with the process.
      std::vector<std::string> wrapped(c.wrapper.begin() + 1, c.wrapper.end());
      wrapped.push_back(program);
      wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
      arguments = std::move(wrapped);
    }
    ProcessOptions options;
    options.environment["MYSQL_DSN"] = restrictedDsn();
    const ProcessOutcome outcome = runProcess(executable, arguments, options);
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.err, c.error + "\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(stageInsertsLogged(), 0);
    EXPECT_EQ(db.checksums(), before);
    EXPECT_TRUE(std::filesystem::is_empty(backups));
    // The column returns after the checksums are compared, since `before` was taken without it,
    // and before the next case needs it.
    if (db.rows("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = 'fleet' "
                "AND table_name = 'vehicle_data_source' AND column_name = 'remark'")[0][0] == "0") {
      db.exec("ALTER TABLE fleet.vehicle_data_source ADD COLUMN remark varchar(255) NULL");
    }
  }

  // The same account may still dry-run, and its stage inserts are seen.
  createRestrictedUser("UPDATE ON vehicle_data_source");
  db.exec("TRUNCATE mysql.general_log");
  ProcessOptions options;
  options.environment["MYSQL_DSN"] = restrictedDsn();
  const ProcessOutcome dryRun = runProcess(program, {"-input", in}, options);
  EXPECT_EQ(dryRun.exitStatus, 0) << dryRun.err;
  // Shows that the log and the pattern do catch stage inserts; without this, the zeros above could
  // come from a pattern that matches nothing.
  EXPECT_GT(stageInsertsLogged(), 0);
}

}  // namespace
