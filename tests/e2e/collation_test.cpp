// The tool against tables in other collations than MySQL 8's default, as
// databases upgraded from 5.7 keep them: the stage compares VINs as the
// final table's vin column does, so the dry run's counts, the apply and the
// restore agree with what the target's keys call one row; tables it cannot
// stage for fail the run before anything is loaded.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "restore_fixture.h"

namespace {

using namespace restore_test;

// The VINs the vehicles map to, and the VINs their existing rows are
// stored under: one differs in letter case, one in an accent, one writes
// "ss" as "ß".
constexpr const char* mappedVins[] = {"E2ECOL01", "E2ECOL02", "E2ECOLSS3"};
constexpr const char* storedVins[] = {"e2ecol01", "E2ECÖL02", "E2ECOLß3"};

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Columns {
  std::string charset = "utf8mb4";
  std::string collation = "utf8mb4_0900_ai_ci";
};

class Collations : public ::testing::Test {
 protected:
  void SetUp() override { removeRows(); }

  void TearDown() override {
    removeRows();
    alter({}, {}, {}, {});
  }

  // Everything the cases add: rows under the VINs above, their plates.
  void removeRows() {
    for (const char* table : {"vehicle", "vehicle_identifier", "vehicle_daily_mileage", "vehicle_daily_mileage_source"}) {
      db.exec(fmt::format("DELETE FROM fleet.{} WHERE UPPER(LEFT(vin, 4)) = 'E2EC'", table));
    }
  }

  void alter(const Columns& final, const Columns& candidate, const Columns& vehicle, const Columns& identifier) {
    const auto text = [](const Columns& c, const char* type, const char* null) {
      return fmt::format("{} CHARACTER SET {} COLLATE {} {}", type, c.charset, c.collation, null);
    };
    db.exec(fmt::format("ALTER TABLE fleet.vehicle_daily_mileage MODIFY vin {}", text(final, "varchar(32)", "NOT NULL")));
    db.exec(fmt::format("ALTER TABLE fleet.vehicle_daily_mileage_source MODIFY vin {}, MODIFY source_key {}",
                        text(candidate, "varchar(32)", "NOT NULL"), text(candidate, "varchar(191)", "NOT NULL")));
    db.exec(fmt::format("ALTER TABLE fleet.vehicle MODIFY vin {}, MODIFY plate {}", text(vehicle, "varchar(32)", "NULL"),
                        text(vehicle, "varchar(32)", "NULL")));
    db.exec(fmt::format("ALTER TABLE fleet.vehicle_identifier MODIFY vin {}, MODIFY plate {}",
                        text(identifier, "varchar(32)", "NULL"), text(identifier, "varchar(32)", "NULL")));
  }

  // Three vehicles, the third mapped through vehicle_identifier; for each a
  // final row of another source on the first day and, for the first, a
  // selected candidate row of another source, stored under storedVins.
  void installRows() {
    db.exec(fmt::format("INSERT INTO fleet.vehicle (vin, plate) VALUES ('{}', 'E2E-CO1'), ('{}', 'E2E-CO2')",
                        mappedVins[0], mappedVins[1]));
    db.exec(fmt::format("INSERT INTO fleet.vehicle_identifier (vin, plate, enabled) VALUES ('{}', 'E2E-CO3', 1)",
                        mappedVins[2]));
    for (const char* vin : storedVins) {
      db.exec(fmt::format("INSERT INTO fleet.vehicle_daily_mileage (vin, stat_date, protocol, source_id, "
                          "daily_mileage_km, updated_at) VALUES ('{}', '2026-01-01', 'JT808', 5, 7.5, "
                          "'2026-07-01 00:00:00')",
                          vin));
    }
    db.exec(fmt::format("INSERT INTO fleet.vehicle_daily_mileage_source (vin, stat_date, protocol, source_key, "
                        "source_ip, daily_mileage_km, sample_count, quality_status, is_selected) VALUES "
                        "('{0}', '2026-01-01', 'JT808', 'JT808:{0}@10.0.0.1', '10.0.0.1', 7.5, 3, 'OK', 1)",
                        storedVins[0]));
  }

  Snapshot snapshot() {
    const char* filter = "WHERE UPPER(LEFT(vin, 4)) = 'E2EC' ORDER BY id";
    return {db.rows(fmt::format("SELECT * FROM fleet.vehicle_daily_mileage {}", filter)),
            db.rows(fmt::format("SELECT * FROM fleet.vehicle_daily_mileage_source {}", filter)), "", "",
            db.rows("SELECT * FROM fleet.vehicle_data_source WHERE id = 661200")};
  }

  std::string count(const std::string& sql) {
    const auto rows = db.rows(sql);
    return rows.empty() ? "<none>" : rows[0][0];
  }

  std::string writeInput() {
    return dir.write("in.csv", std::string(inputHeader) + periodRows("E2E-CO1", "1.5") + periodRows("E2E-CO2", "2") +
                                   periodRows("E2E-CO3", "3"));
  }

  // `program` as an operator runs it, with the account `dsn` names.
  static ProcessOutcome run(const std::string& program, const char* dsn, std::vector<std::string> arguments) {
    ProcessOptions options;
    options.environment["MYSQL_DSN"] = testdb::env(dsn);
    return runProcess(program, arguments, options);
  }

  SavedDataSourceRow savedSource_;
  FleetDb db;
  TempDir dir;
};

TEST_F(Collations, TheStageComparesVinsAsTheTargetsKeysDo) {
  struct Case {
    std::string name;
    Columns mileage;     // both mileage tables' VIN columns
    Columns vehicle;     // vehicle's plate and vin
    Columns identifier;  // vehicle_identifier's
    int matched;         // stored rows the target's keys call one with a mapped VIN
  };
  const Columns unicode{"utf8mb4", "utf8mb4_unicode_ci"};
  const Columns general{"utf8mb4", "utf8mb4_general_ci"};
  const Columns binary{"utf8mb4", "utf8mb4_bin"};
  const std::vector<Case> cases = {
      {"MySQL 8's default", {}, {}, {}, 3},
      {"utf8mb4_unicode_ci", unicode, unicode, unicode, 3},
      {"utf8mb4_general_ci: ß is not ss", general, general, general, 2},
      {"utf8mb4_bin: no folding at all", binary, binary, binary, 0},
      {"vehicle and vehicle_identifier apart", {}, unicode, {"utf8mb3", "utf8mb3_general_ci"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeRows();
    alter(c.mileage, c.mileage, c.vehicle, c.identifier);
    installRows();
    const Snapshot before = snapshot();
    const std::string input = writeInput();

    const ProcessOutcome dryRun = run(importer, "TESTDB_APP_DSN", {"-input", input});
    ASSERT_EQ(dryRun.exitStatus, 0) << dryRun.err;
    EXPECT_EQ(dryRun.err, "");
    for (const std::string& expected :
         {fmt::format("\"existing_final_rows\": {},", c.matched), fmt::format("\"new_final_rows\": {},", 543 - c.matched),
          fmt::format("\"other_selected_candidate_rows\": {},", c.matched > 0 ? 1 : 0)}) {
      EXPECT_NE(dryRun.out.find(expected), std::string::npos) << expected << " missing from\n" << dryRun.out;
    }
    EXPECT_EQ(snapshot(), before);

    const std::string backups = (dir.path() / ("backup-" + std::to_string(&c - cases.data()))).string();
    const ProcessOutcome applied = run(importer, "TESTDB_APP_DSN", {"-input", input, "-apply", "-backup-dir", backups});
    ASSERT_EQ(applied.exitStatus, 0) << applied.err;
    EXPECT_NE(applied.out.find("\"final_matched_rows\": 543,"), std::string::npos) << applied.out;
    // The set names the collation the pairs were staged under.
    const std::string manifest = readText(std::filesystem::path(backups) / "backup_manifest.json");
    EXPECT_NE(manifest.find(fmt::format("\"staged_collation\": \"{}\",", c.mileage.collation)), std::string::npos)
        << manifest;
    // Every staged pair holds one final row of the import; a stored row the
    // keys did not call one with a mapped VIN is left as it was.
    const std::string finals = "SELECT COUNT(*) FROM fleet.vehicle_daily_mileage WHERE UPPER(LEFT(vin, 4)) = 'E2EC'";
    EXPECT_EQ(count(finals), std::to_string(543 + 3 - c.matched));
    EXPECT_EQ(count(finals + " AND source_id = 661200"), "543");
    EXPECT_EQ(count(finals + " AND source_id = 5"), std::to_string(3 - c.matched));
    EXPECT_EQ(count("SELECT COUNT(*) FROM fleet.vehicle_daily_mileage_source WHERE UPPER(LEFT(vin, 4)) = 'E2EC' "
                    "AND is_selected = 1 AND source_key LIKE '%@10.0.0.1'"),
              c.matched > 0 ? "0" : "1");

    const ProcessOutcome dryRestore = run(restorer, "TESTDB_RESTORE_DSN", {"-backup-dir", backups});
    ASSERT_EQ(dryRestore.exitStatus, 0) << dryRestore.err;
    const ProcessOutcome restored = run(restorer, "TESTDB_RESTORE_DSN", {"-backup-dir", backups, "-apply"});
    ASSERT_EQ(restored.exitStatus, 0) << restored.err;
    const Snapshot after = snapshot();
    EXPECT_EQ(after.finals, before.finals);
    EXPECT_EQ(after.candidates, before.candidates);
  }
}

// Tables altered to another collation after the apply would call other
// rows one pair: the restore refuses before it stages anything.
TEST_F(Collations, TheRestoreRefusesTablesThatNowCompareVinsOtherwise) {
  const Columns unicode{"utf8mb4", "utf8mb4_unicode_ci"};
  alter(unicode, unicode, {}, {});
  installRows();
  const std::string backups = (dir.path() / "backup").string();
  const ProcessOutcome applied =
      run(importer, "TESTDB_APP_DSN", {"-input", writeInput(), "-apply", "-backup-dir", backups});
  ASSERT_EQ(applied.exitStatus, 0) << applied.err;
  alter({}, {}, {}, {});
  const Snapshot applyLeft = snapshot();
  for (const bool apply : {false, true}) {
    std::vector<std::string> arguments = {"-backup-dir", backups};
    if (apply) arguments.push_back("-apply");
    const ProcessOutcome restored = run(restorer, "TESTDB_RESTORE_DSN", arguments);
    EXPECT_EQ(restored.exitStatus, 1);
    EXPECT_EQ(restored.err,
              "the apply staged VINs under utf8mb4_unicode_ci but vehicle_daily_mileage.vin compares as "
              "utf8mb4_0900_ai_ci: the restore compares VINs as the apply did\n");
    EXPECT_EQ(restored.out, "");
    EXPECT_EQ(snapshot(), applyLeft);
  }
}

TEST_F(Collations, TablesItCannotStageForFailTheRunBeforeTheLoad) {
  struct Case {
    std::string name;
    Columns final;
    Columns candidate;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"utf8mb3", {"utf8mb3", "utf8mb3_general_ci"}, {"utf8mb3", "utf8mb3_general_ci"},
       "vehicle_daily_mileage.vin has character set utf8mb3: the import compares VINs in utf8mb4 only\n"},
      {"the tables disagree", {"utf8mb4", "utf8mb4_unicode_ci"}, {"utf8mb4", "utf8mb4_bin"},
       "vehicle_daily_mileage_source.vin compares as utf8mb4_bin but vehicle_daily_mileage.vin as "
       "utf8mb4_unicode_ci: both tables must compare VINs alike\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeRows();
    alter(c.final, c.candidate, {}, {});
    installRows();
    const Snapshot before = snapshot();
    const std::string input = writeInput();
    for (const bool apply : {false, true}) {
      std::vector<std::string> arguments = {"-input", input};
      if (apply) arguments.insert(arguments.end(), {"-apply", "-backup-dir", (dir.path() / "b").string()});
      const ProcessOutcome outcome = run(importer, "TESTDB_APP_DSN", arguments);
      EXPECT_EQ(outcome.exitStatus, 1);
      EXPECT_EQ(outcome.err, c.error);
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(snapshot(), before);
    }
  }
}

}  // namespace
