// The restore example of README.md, run as written with the mariadb client
// after real applies: both mileage tables must come back exactly as they
// were. The example is read from the README at test time, so the two cannot
// drift apart.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fleet_db.h"
#include "input_fixture.h"
#include "run_process.h"
#include "temp_dir.h"

namespace {

const std::string program = Z9_EXECUTABLE;

const std::filesystem::path readmePath =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "README.md";

constexpr std::string_view beginMarker = "<!-- restore-example:begin -->";
constexpr std::string_view endMarker = "<!-- restore-example:end -->";

// The shell text of the fenced block between the README's markers; empty
// when the markers or the fence are missing.
std::string readmeRestoreExample() {
  std::ifstream in(readmePath);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto begin = text.find(beginMarker);
  const auto end = text.find(endMarker);
  if (begin == std::string::npos || end == std::string::npos || end < begin) return {};
  constexpr std::string_view fence = "```sh\n";
  const auto open = text.find(fence, begin);
  if (open == std::string::npos || open > end) return {};
  const auto bodyBegin = open + fence.size();
  const auto close = text.rfind("```", end);
  if (close == std::string::npos || close < bodyBegin) return {};
  return text.substr(bodyBegin, close - bodyBegin);
}

using Rows = std::vector<std::vector<std::string>>;

class Restore : public ::testing::Test {
 protected:
  void SetUp() override {
    removeFixture();
    source_ = db.rows("SELECT first_seen_at, latest_seen_at, latest_source_endpoint, platform_name, source_code, "
                      "source_kind, trust_priority, enabled, remark FROM fleet.vehicle_data_source WHERE id = 661200");
  }

  void TearDown() override {
    removeFixture();
    if (source_.size() == 1) {
      const auto& v = source_[0];
      db.exec("UPDATE fleet.vehicle_data_source SET first_seen_at = NULLIF(?, 'NULL'), latest_seen_at = NULLIF(?, 'NULL'), "
              "latest_source_endpoint = NULLIF(?, 'NULL'), platform_name = NULLIF(?, 'NULL'), source_code = NULLIF(?, 'NULL'), "
              "source_kind = NULLIF(?, 'NULL'), trust_priority = ?, enabled = ?, remark = NULLIF(?, 'NULL') WHERE id = 661200",
              {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]});
    }
  }

  void removeFixture() {
    db.exec("DELETE FROM fleet.vehicle WHERE vin LIKE 'E2ERST%'");
    db.exec("DELETE FROM fleet.vehicle_daily_mileage WHERE vin LIKE 'E2ERST%'");
    db.exec("DELETE FROM fleet.vehicle_daily_mileage_source WHERE vin LIKE 'E2ERST%'");
  }

  // Two mapped vehicles and rows the apply overrides, unselects, resets or
  // must leave alone; text values that CSV quoting, NULL markers and
  // backslashes put to the test.
  void installFixture() {
    removeFixture();
    db.exec("INSERT INTO fleet.vehicle (vin, plate) VALUES ('E2ERST01', 'E2E-RS1'), ('E2ERST02', 'E2E-RS2')");
    db.exec(R"(INSERT INTO fleet.vehicle_daily_mileage
        (vin, stat_date, protocol, source_id, daily_mileage_km, latest_total_mileage_km, updated_at) VALUES
        ('E2ERST01', '2026-01-01', 'JT808', 5, 7.5, 1234.5, '2026-07-01 00:00:00'),
        ('E2ERST01', '2026-01-02', 'JT808', NULL, 10.5, NULL, '2026-07-01 00:00:01'),
        ('E2ERST01', '2026-01-03', 'GBT32960', 5, 7.5, NULL, '2026-07-01 00:00:02'),
        ('E2ERST02', '2026-01-01', 'JT808', 661200, 3.25, NULL, '2026-07-15 08:00:00'),
        ('E2ERST02', '2025-12-31', 'JT808', 661200, 4.5, NULL, '2026-07-15 08:00:00'))");
    db.exec(R"(INSERT INTO fleet.vehicle_daily_mileage_source
        (vin, stat_date, protocol, source_key, source_ip, source_endpoint, platform_name, first_total_mileage_km,
         latest_total_mileage_km, daily_mileage_km, sample_count, first_event_time, latest_event_time,
         quality_status, quality_reason, is_selected) VALUES
        ('E2ERST01', '2026-01-01', 'JT808', 'JT808:E2ERST01@10.0.0.1', '10.0.0.1', NULL, ' gateway, "north"',
         100.5, NULL, 7.5, 3, '2026-01-01 00:00:07', NULL, 'OK', 'late fix,\nsee "ticket 7"', 1),
        ('E2ERST01', '2026-01-02', 'JT808', 'JT808:E2ERST01@10.0.0.1', '10.0.0.1', 'gw\\1', '',
         NULL, 200.25, 10.5, 4, NULL, '2026-01-02 23:59:58', 'OK', NULL, 2),
        ('E2ERST01', '2026-01-03', 'JT808', 'JT808:E2ERST01@10.0.0.2', '10.0.0.2', NULL, NULL,
         NULL, NULL, 7.5, 3, NULL, NULL, 'LOW', '\\.', 0),
        ('E2ERST01', '2026-01-01', 'GBT32960', 'GBT32960:E2ERST01@10.0.0.4', '10.0.0.4', NULL, NULL,
         NULL, NULL, 7.5, 3, NULL, NULL, 'OK', NULL, 1),
        ('E2ERST02', '2026-01-01', 'JT808', 'JT808:E2ERST02@PLATFORM:z9s_excel', 'manual-z9s-excel',
         'manual-z9s-excel', 'Z9s Excel Override', 1.5, 2.5, 3.25, 1, '2026-01-01 00:00:00', '2026-01-01 23:59:59',
         'OK', 'an earlier import', 0),
        ('E2ERST02', '2025-12-31', 'JT808', 'JT808:E2ERST02@PLATFORM:z9s_excel', 'manual-z9s-excel',
         'manual-z9s-excel', 'Z9s Excel Override', NULL, NULL, 4.5, 1, '2025-12-31 00:00:00', '2025-12-31 23:59:59',
         'OK', 'an earlier import', 1))");
  }

  // Every row of the fixture, every column, and the checksums of the two
  // tables as a whole.
  struct Snapshot {
    Rows finals;
    Rows candidates;
    std::string finalChecksum;
    std::string candidateChecksum;
    bool operator==(const Snapshot&) const = default;
  };

  Snapshot snapshot() {
    auto sums = db.checksums();
    return {db.rows("SELECT * FROM fleet.vehicle_daily_mileage WHERE vin LIKE 'E2ERST%' ORDER BY id"),
            db.rows("SELECT * FROM fleet.vehicle_daily_mileage_source WHERE vin LIKE 'E2ERST%' ORDER BY id"),
            sums["vehicle_daily_mileage"], sums["vehicle_daily_mileage_source"]};
  }

  ProcessOutcome apply(const std::string& input, const std::string& backupDir) {
    ProcessOptions options;
    options.environment["MYSQL_DSN"] = testdb::env("TESTDB_APP_DSN");
    return runProcess(program, {"-input", input, "-apply", "-backup-dir", backupDir}, options);
  }

  // The README's example as an operator runs it: bash, the mariadb client
  // from PATH, the account in ~/.my.cnf, backup_dir set to the backups.
  ProcessOutcome runExample(const std::string& example, const std::string& backupDir) {
    const std::string home = (dir.path() / "home").string();
    std::filesystem::create_directories(home);
    std::ofstream(home + "/.my.cnf") << "[client]\nuser=root\nsocket=" << testdb::env("TESTDB_SOCKET") << "\n";
    ProcessOptions options;
    options.environment["HOME"] = home;
    options.environment["backup_dir"] = backupDir;
    for (const char* name : {"MYSQL_HOST", "MYSQL_TCP_PORT", "MYSQL_UNIX_PORT", "MYSQL_PWD"}) {
      options.environment[name] = std::nullopt;
    }
    return runProcess("/bin/bash", {"-euo", "pipefail", "-c", example}, options);
  }

  FleetDb db;
  TempDir dir;
  Rows source_;
};

TEST_F(Restore, ReadmeExampleBringsBothTablesBack) {
  const std::string example = readmeRestoreExample();
  ASSERT_NE(example.find("mariadb --local-infile=1"), std::string::npos)
      << "no restore example between the markers of " << readmePath << ":\n" << example;
  const std::string header(inputHeader);
  const std::string first =
      dir.write("first.csv", header + periodRows("E2E-RS1", "10.5") + periodRows("E2E-RS2", "0.25"));
  const std::string second =
      dir.write("second.csv", header + periodRows("E2E-RS1", "11") + periodRows("E2E-RS2", "0"));
  struct Case {
    std::string name;
    std::vector<std::string> inputs;  // applied in order, each with its own backup directory
  };
  const std::vector<Case> cases = {
      {"one apply", {first}},
      // The first apply's backups undo the later one too.
      {"two applies, restored from the first", {first, second}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installFixture();
    const Snapshot before = snapshot();
    std::vector<std::string> backupDirs;
    for (const std::string& input : c.inputs) {
      backupDirs.push_back((dir.path() / ("backup-" + std::to_string(backupDirs.size()))).string());
      const ProcessOutcome applied = apply(input, backupDirs.back());
      ASSERT_EQ(applied.exitStatus, 0) << applied.err;
    }
    ASSERT_NE(snapshot(), before) << "the apply changed nothing to restore";

    const ProcessOutcome restored = runExample(example, backupDirs.front());
    ASSERT_EQ(restored.exitStatus, 0) << restored.out << restored.err;
    const Snapshot after = snapshot();
    EXPECT_EQ(after.finals, before.finals);
    EXPECT_EQ(after.candidates, before.candidates);
    EXPECT_EQ(after.finalChecksum, before.finalChecksum);
    EXPECT_EQ(after.candidateChecksum, before.candidateChecksum);
  }
}

}  // namespace
