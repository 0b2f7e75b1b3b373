// The queries each file of a backup set is written from.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backupset/backup_writer.h"
#include "statement_case.h"

namespace {

// Every entry holds a label, the query constant and the full text pinned for it, so a change in
// wording, sort order or locking shows up here. Adjacent literals join into one string, so the
// space that ends a piece matters: without it "mileage_import s" and "ORDER" would run together.
// The three backup queries lock the rows they read with FOR UPDATE; the staged rows query does
// not.
TEST(BackupQueries, AreSentAsPinned) {
  expectSentAsPinned({
      // The backups.
      {"backup final rows", std::string(finalBackupQuery),
       "SELECT m.* FROM vehicle_daily_mileage m "
       "JOIN tmp_z9_mileage_import s ON s.vin = m.vin AND s.stat_date = m.stat_date "
       "WHERE m.protocol = 'JT808' "
       "ORDER BY m.vin, m.stat_date FOR UPDATE"},
      {"backup candidate rows", std::string(candidateBackupQuery),
       "SELECT c.* FROM vehicle_daily_mileage_source c "
       "JOIN tmp_z9_mileage_import s ON s.vin = c.vin AND s.stat_date = c.stat_date "
       "WHERE c.protocol = 'JT808' "
       "ORDER BY c.vin, c.stat_date, c.source_key FOR UPDATE"},
      {"backup data source row", std::string(dataSourceBackupQuery),
       "SELECT d.* FROM vehicle_data_source d WHERE d.id = 661200 FOR UPDATE"},
      {"backup staged rows", std::string(stagedRowsQuery),
       "SELECT s.vin, s.stat_date, s.daily_mileage_km FROM tmp_z9_mileage_import s "
       "ORDER BY s.vin, s.stat_date"},
  });
}

}  // namespace
