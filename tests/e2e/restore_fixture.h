#pragma once
// The fleet rows the restore tests apply and restore, both programs run as
// an operator runs them: the apply's account applies, the restore's account
// restores.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fleet_db.h"
#include "input_fixture.h"
#include "run_process.h"
#include "saved_data_source_row.h"
#include "temp_dir.h"

namespace restore_test {

inline const std::string importer = Z9_EXECUTABLE;
inline const std::string restorer = Z9_RESTORE_EXECUTABLE;

using TableRows = std::vector<std::vector<std::string>>;

// Every row of the fixture, every column, the checksums of the two mileage
// tables as a whole, and the import's data-source row.
struct Snapshot {
  TableRows finals;
  TableRows candidates;
  std::string finalChecksum;
  std::string candidateChecksum;
  TableRows source;
  bool operator==(const Snapshot&) const = default;
};

class RestoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    removeFixture();
    // Columns beyond the ones the import names, of the types the import
    // never writes, so that the backup's text must carry them exactly.
    for (const char* table : {"vehicle_daily_mileage", "vehicle_daily_mileage_source"}) {
      db.exec(fmt::format("ALTER TABLE fleet.{} ADD COLUMN z_ratio DOUBLE NULL, "
                          "ADD COLUMN z_checked_at DATETIME(6) NULL, ADD COLUMN z_note TEXT NULL",
                          table));
    }
  }

  void TearDown() override {
    removeFixture();
    dropOddColumns();
    for (const char* table : {"vehicle_daily_mileage", "vehicle_daily_mileage_source"}) {
      db.exec(fmt::format("ALTER TABLE fleet.{} DROP COLUMN z_ratio, DROP COLUMN z_checked_at, DROP COLUMN z_note",
                          table));
    }
  }

  void removeFixture() {
    db.exec("DELETE FROM fleet.vehicle WHERE vin LIKE 'E2ERST%'");
    db.exec("DELETE FROM fleet.vehicle_daily_mileage WHERE vin LIKE 'E2ERST%'");
    db.exec("DELETE FROM fleet.vehicle_daily_mileage_source WHERE vin LIKE 'E2ERST%'");
  }

  // Three mapped vehicles (543 pairs) and a fourth without any row, the
  // data-source row as the schema makes it, and rows
  // the apply overrides, deselects, resets or must leave alone: final rows
  // of another source and of an earlier apply, selected and deselected
  // candidates of other sources, this import's own earlier rows, another
  // protocol, a day outside the period; texts that CSV quoting, NULL markers
  // and backslashes put to the test.
  void installFixture() {
    removeFixture();
    // The import's data-source row as the schema creates it.
    db.exec("UPDATE fleet.vehicle_data_source SET first_seen_at = NULL, latest_seen_at = NULL, "
            "latest_source_endpoint = NULL, platform_name = NULL, source_code = NULL, source_kind = NULL, "
            "trust_priority = 100, enabled = 0, remark = NULL WHERE id = 661200");
    db.exec("INSERT INTO fleet.vehicle (vin, plate) VALUES ('E2ERST01', 'E2E-RS1'), ('E2ERST02', 'E2E-RS2'), "
            "('E2ERST03', 'E2E-RS3'), ('E2ERST04', 'E2E-RS4')");
    db.exec(R"(INSERT INTO fleet.vehicle_daily_mileage
        (vin, stat_date, protocol, source_id, daily_mileage_km, latest_total_mileage_km, updated_at,
         z_ratio, z_checked_at, z_note) VALUES
        ('E2ERST01', '2026-01-01', 'JT808', 5, 7.5, 1234.5, '2026-07-01 00:00:00',
         1234567, '2026-03-15 08:30:00.120000', '  leading, "quoted"\nnext line 里程'),
        ('E2ERST01', '2026-01-02', 'JT808', NULL, 10.5, NULL, '2026-07-01 00:00:01', 0.1, NULL, '\\N'),
        ('E2ERST01', '2026-01-03', 'GBT32960', 5, 7.5, NULL, '2026-07-01 00:00:02', NULL, NULL, NULL),
        ('E2ERST02', '2026-01-01', 'JT808', 661200, 3.25, NULL, '2026-07-15 08:00:00', -2.5e-7,
         '2026-07-15 08:00:00.000001', ''),
        ('E2ERST02', '2025-12-31', 'JT808', 661200, 4.5, NULL, '2026-07-15 08:00:00', NULL, NULL, '\\.'),
        ('E2ERST03', '2026-06-30', 'JT808', 7, 99.125, 500, '2026-07-02 10:00:00', NULL, NULL, 'late'))");
    db.exec(R"(INSERT INTO fleet.vehicle_daily_mileage_source
        (vin, stat_date, protocol, source_key, source_ip, source_endpoint, platform_name, first_total_mileage_km,
         latest_total_mileage_km, daily_mileage_km, sample_count, first_event_time, latest_event_time,
         quality_status, quality_reason, is_selected, z_ratio, z_checked_at, z_note) VALUES
        ('E2ERST01', '2026-01-01', 'JT808', 'JT808:E2ERST01@10.0.0.1', '10.0.0.1', NULL, ' gateway, "north"',
         100.5, NULL, 7.5, 3, '2026-01-01 00:00:07', NULL, 'OK', 'late fix,\nsee "ticket 7"', 1,
         1e300, '2026-01-01 00:00:07.5', 'Ünïcode, "and" commas'),
        ('E2ERST01', '2026-01-02', 'JT808', 'JT808:E2ERST01@10.0.0.1', '10.0.0.1', 'gw\\1', '',
         NULL, 200.25, 10.5, 4, NULL, '2026-01-02 23:59:58', 'OK', NULL, 2, NULL, NULL, ' \t tabbed'),
        ('E2ERST01', '2026-01-03', 'JT808', 'JT808:E2ERST01@10.0.0.2', '10.0.0.2', NULL, NULL,
         NULL, NULL, 7.5, 3, NULL, NULL, 'LOW', '\\.', 0, NULL, NULL, NULL),
        ('E2ERST01', '2026-01-01', 'GBT32960', 'GBT32960:E2ERST01@10.0.0.4', '10.0.0.4', NULL, NULL,
         NULL, NULL, 7.5, 3, NULL, NULL, 'OK', NULL, 1, NULL, NULL, NULL),
        ('E2ERST02', '2026-01-01', 'JT808', 'JT808:E2ERST02@PLATFORM:z9s_excel', 'manual-z9s-excel',
         'manual-z9s-excel', 'Z9s Excel Override', 1.5, 2.5, 3.25, 1, '2026-01-01 00:00:00', '2026-01-01 23:59:59',
         '\\N', 'an earlier import', 0, 3.5, '2026-07-15 08:00:00.5', 'earlier'),
        ('E2ERST02', '2025-12-31', 'JT808', 'JT808:E2ERST02@PLATFORM:z9s_excel', 'manual-z9s-excel',
         'manual-z9s-excel', 'Z9s Excel Override', NULL, NULL, 4.5, 1, '2025-12-31 00:00:00', '2025-12-31 23:59:59',
         'OK', 'an earlier import', 1, NULL, NULL, NULL),
        ('E2ERST03', '2026-06-30', 'JT808', 'JT808:E2ERST03@10.0.0.9', '10.0.0.9', NULL, NULL,
         NULL, NULL, 99.125, 9, NULL, NULL, 'OK', NULL, 1, NULL, NULL, NULL))");
  }

  // The fixture with the rows that stamp-based restores refused or changed
  // unseen: a column the server stamps on update and a generated one in
  // both tables, CR LF inside a value the apply overwrites, a NULL
  // is_selected on another source's row, the third vehicle's rows under its
  // VIN in lower case (the apply matched them through the collation), an
  // earlier import's row of it keyed in lower case too, and the data-source
  // row disabled before the apply.
  void installOddFixture() {
    dropOddColumns();
    installFixture();
    for (const auto& [table, stored] : {std::pair{"vehicle_daily_mileage", "VIRTUAL"},
                                        std::pair{"vehicle_daily_mileage_source", "STORED"}}) {
      db.exec(fmt::format("ALTER TABLE fleet.{} ADD COLUMN z_touched TIMESTAMP(6) NULL DEFAULT NULL "
                          "ON UPDATE CURRENT_TIMESTAMP(6), "
                          "ADD COLUMN z_tenths DECIMAL(13,1) AS (ROUND(daily_mileage_km, 1)) {}",
                          table, stored));
      db.exec(fmt::format("UPDATE fleet.{} SET z_touched = '2026-02-02 02:02:02.020202' WHERE vin LIKE 'E2ERST%'",
                          table));
    }
    db.exec("ALTER TABLE fleet.vehicle_daily_mileage_source MODIFY is_selected tinyint NULL DEFAULT 0");
    db.exec(R"(INSERT INTO fleet.vehicle_daily_mileage_source
        (vin, stat_date, protocol, source_key, source_ip, source_endpoint, platform_name, daily_mileage_km,
         sample_count, quality_status, quality_reason, is_selected, z_touched) VALUES
        ('E2ERST01', '2026-01-04', 'JT808', 'JT808:E2ERST01@10.0.0.3', '10.0.0.3', NULL, NULL, 6.5, 2, 'OK', NULL,
         NULL, '2026-02-02 02:02:02.020202'),
        ('e2erst03', '2026-06-29', 'JT808', 'JT808:e2erst03@PLATFORM:z9s_excel', 'manual-z9s-excel',
         'manual-z9s-excel', 'Z9s Excel Override', 2.5, 1, 'OK', 'an earlier import', 0,
         '2026-02-02 02:02:02.020202'))");
    db.exec("UPDATE fleet.vehicle_daily_mileage_source SET quality_reason = 'an earlier\r\nimport', "
            "z_touched = z_touched WHERE source_key = 'JT808:E2ERST02@PLATFORM:z9s_excel' AND stat_date = '2026-01-01'");
    for (const char* table : {"vehicle_daily_mileage", "vehicle_daily_mileage_source"}) {
      db.exec(fmt::format("UPDATE fleet.{} SET vin = 'e2erst03', z_touched = z_touched WHERE vin = 'E2ERST03'",
                          table));
    }
    db.exec("UPDATE fleet.vehicle_daily_mileage_source SET source_key = 'JT808:e2erst03@10.0.0.9', "
            "z_touched = z_touched WHERE source_key = 'JT808:E2ERST03@10.0.0.9'");
    db.exec("UPDATE fleet.vehicle_data_source SET enabled = 0, trust_priority = 50, first_seen_at = "
            "'2025-01-01 00:00:00', latest_seen_at = NULL, latest_source_endpoint = 'old-endpoint', "
            "platform_name = 'Z9s old', source_code = 'z9s_old', source_kind = 'PLATFORM', "
            "remark = 'retired in 2025' WHERE id = 661200");
  }

  // What installOddFixture adds to the tables; the fixture's rows go first.
  void dropOddColumns() {
    removeFixture();
    for (const char* table : {"vehicle_daily_mileage", "vehicle_daily_mileage_source"}) {
      db.exec(fmt::format("ALTER TABLE fleet.{} DROP COLUMN IF EXISTS z_touched, DROP COLUMN IF EXISTS z_tenths",
                          table));
    }
    db.exec("ALTER TABLE fleet.vehicle_daily_mileage_source MODIFY is_selected tinyint NOT NULL DEFAULT 0");
  }

  Snapshot snapshot() {
    auto sums = db.checksums();
    return {db.rows("SELECT * FROM fleet.vehicle_daily_mileage WHERE vin LIKE 'E2ERST%' ORDER BY id"),
            db.rows("SELECT * FROM fleet.vehicle_daily_mileage_source WHERE vin LIKE 'E2ERST%' ORDER BY id"),
            sums["vehicle_daily_mileage"], sums["vehicle_daily_mileage_source"],
            db.rows("SELECT * FROM fleet.vehicle_data_source WHERE id = 661200")};
  }

  // An input of the first three vehicles with the given mileage each day.
  std::string input(std::string_view name, std::string_view a, std::string_view b, std::string_view c) {
    return dir.write(name, std::string(inputHeader) + periodRows("E2E-RS1", a) + periodRows("E2E-RS2", b) +
                               periodRows("E2E-RS3", c));
  }

  std::string backupDir(std::string_view name) { return (dir.path() / name).string(); }

  static ProcessOutcome apply(const std::string& inputPath, const std::string& backups) {
    ProcessOptions options;
    options.environment["MYSQL_DSN"] = testdb::env("TESTDB_APP_DSN");
    return runProcess(importer, {"-input", inputPath, "-apply", "-backup-dir", backups}, options);
  }

  static ProcessOutcome restore(std::vector<std::string> arguments) {
    ProcessOptions options;
    options.environment["MYSQL_DSN"] = testdb::env("TESTDB_RESTORE_DSN");
    return runProcess(restorer, arguments, options);
  }

  // An apply of `inputPath` that took its own second, so that its stamp
  // differs from an apply just before it.
  void applyInItsOwnSecond(const std::string& inputPath, const std::string& backups) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const ProcessOutcome applied = apply(inputPath, backups);
    ASSERT_EQ(applied.exitStatus, 0) << applied.err;
  }

  // The fixtures and the applies change the data-source row. Declared first,
  // so that it is put back once db has let go of its locks.
  SavedDataSourceRow savedSource_;
  FleetDb db;
  TempDir dir;
};

// Leaves the two backups alone in the directory, as earlier versions wrote
// them, for the stamp-based restore (-without-manifest).
inline void keepOnlyTheBackups(const std::string& backups) {
  for (const char* name : {"backup_manifest.json", "vehicle_data_source_before.csv.gz", "import_staged_rows.csv.gz"}) {
    std::filesystem::remove(std::filesystem::path(backups) / name);
  }
}

// Both mileage tables, every column of every row and their checksums; with
// `withSource` the data-source row too.
inline void expectSame(const Snapshot& after, const Snapshot& before, bool withSource = true) {
  EXPECT_EQ(after.finals, before.finals);
  EXPECT_EQ(after.candidates, before.candidates);
  EXPECT_EQ(after.finalChecksum, before.finalChecksum);
  EXPECT_EQ(after.candidateChecksum, before.candidateChecksum);
  if (withSource) {
    EXPECT_EQ(after.source, before.source);
  }
}

}  // namespace restore_test
