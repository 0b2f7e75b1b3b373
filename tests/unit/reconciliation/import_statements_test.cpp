// The stage's statements and the inspection's count of the final rows.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reconciliation/inspection.h"
#include "staging/staging.h"
#include "statement_case.h"

namespace {

// The texts are compared as a whole because details in them carry rules. The stage's primary key
// allows one row for each vin and date, and two rows to insert need 2 x 4 = 8 placeholders. The
// collation can be chosen because MySQL may refuse to compare text columns whose collations
// differ, and the stage is joined to the final table on vin.
TEST(ImportStatements, AreSentAsPinned) {
  // Each entry is a label, the statement built and the text expected. In the final rows' count a
  // null m.vin means that no final row matched. A difference of exactly 0.0005 km counts as equal,
  // and COALESCE turns a null source into 0, since a comparison with null would drop the row from
  // the sum.
  expectSentAsPinned({
      // The stage.
      {"stage drop", dropStageSql(), 
       "DROP TEMPORARY TABLE IF EXISTS tmp_z9_mileage_import"},
      {"stage create", createStageSql(), 
       "CREATE TEMPORARY TABLE tmp_z9_mileage_import (vin varchar(32) NOT NULL, plate varchar(32) NOT NULL,"
       " stat_date date NOT NULL, daily_mileage_km decimal(18,3) NOT NULL, PRIMARY KEY (vin, stat_date), KEY"
       " idx_tmp_plate (plate), KEY idx_tmp_date (stat_date)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4"
       " COLLATE=utf8mb4_0900_ai_ci"},
      {"stage create under MySQL 8's default", createStageSql("utf8mb4_0900_ai_ci"), createStageSql()},
      {"stage create under the target's collation", createStageSql("utf8mb4_unicode_ci"),
       "CREATE TEMPORARY TABLE tmp_z9_mileage_import (vin varchar(32) NOT NULL, plate varchar(32) NOT NULL,"
       " stat_date date NOT NULL, daily_mileage_km decimal(18,3) NOT NULL, PRIMARY KEY (vin, stat_date), KEY"
       " idx_tmp_plate (plate), KEY idx_tmp_date (stat_date)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4"
       " COLLATE=utf8mb4_unicode_ci"},
      {"stage insert of 2 rows", stageInsertSql(2), 
       "INSERT INTO tmp_z9_mileage_import (vin, plate, stat_date, daily_mileage_km) VALUES"
       " (?,?,?,?),(?,?,?,?)"},
      {"stage statistics", stageStatisticsSql(), 
       "SELECT COUNT(*), COUNT(DISTINCT vin), COUNT(DISTINCT stat_date), SUM(daily_mileage_km > 0),"
       " SUM(daily_mileage_km = 0), SUM(daily_mileage_km) FROM tmp_z9_mileage_import"},

      // The inspection's final rows.
      {"inspection final rows", inspectionFinalRowsSql(), 
       "SELECT SUM(m.vin IS NOT NULL), SUM(m.vin IS NULL), SUM(m.vin IS NOT NULL AND ABS(m.daily_mileage_km"
       " - s.daily_mileage_km) > 0.0005), SUM(m.vin IS NOT NULL AND ABS(m.daily_mileage_km -"
       " s.daily_mileage_km) <= 0.0005), SUM(m.vin IS NOT NULL AND COALESCE(m.source_id, 0) <> ?), SUM(CASE"
       " WHEN m.vin IS NOT NULL THEN m.daily_mileage_km ELSE 0 END) FROM tmp_z9_mileage_import s LEFT JOIN"
       " vehicle_daily_mileage m ON m.vin = s.vin AND m.stat_date = s.stat_date AND m.protocol = 'JT808'"},
  });
}

}  // namespace
