// What the preview asks the server, per staged day and per vehicle.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "preview_queries.h"
#include "statement_case.h"

namespace {

TEST(PreviewStatements, AreSentAsPinned) {
  expectSentAsPinned({
      // The preview.
      {"preview by day", previewQuery(PreviewGrouping::day).sql,
       "SELECT s.vin AS `vin`, MAX(s.plate) AS `plate`, s.stat_date AS `stat_date`,"
       " CASE WHEN MAX(m.vin) IS NULL THEN 'new'"
       " WHEN (COALESCE(MAX(m.source_id), 0) <> ? OR ABS(MAX(m.daily_mileage_km) - MAX(s.daily_mileage_km)) > 0.0005)"
       " THEN 'changed' WHEN COUNT(c.vin) > 0 THEN 'reselected' ELSE 'unchanged' END AS `change`,"
       " MAX(m.daily_mileage_km) AS `final_km_before`, MAX(m.source_id) AS `source_id_before`,"
       " MAX(s.daily_mileage_km) AS `import_km`,"
       " MAX(s.daily_mileage_km) - MAX(m.daily_mileage_km) AS `difference_km`,"
       " GROUP_CONCAT(c.source_key ORDER BY c.source_key SEPARATOR ';') AS `deselected_sources`"
       " FROM tmp_z9_mileage_import s"
       " LEFT JOIN vehicle_daily_mileage m"
       " ON m.vin = s.vin AND m.stat_date = s.stat_date AND m.protocol = 'JT808'"
       " LEFT JOIN vehicle_daily_mileage_source c"
       " ON c.vin = s.vin AND c.stat_date = s.stat_date AND c.protocol = 'JT808'"
       " AND c.source_key <> CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel') AND c.is_selected <> 0"
       " GROUP BY s.vin, s.stat_date"
       " HAVING CASE WHEN MAX(m.vin) IS NULL THEN 'new'"
       " WHEN (COALESCE(MAX(m.source_id), 0) <> ? OR ABS(MAX(m.daily_mileage_km) - MAX(s.daily_mileage_km)) > 0.0005)"
       " THEN 'changed' WHEN COUNT(c.vin) > 0 THEN 'reselected' ELSE 'unchanged' END <> 'unchanged'"
       " ORDER BY s.vin, s.stat_date"},
      {"preview by vehicle", previewQuery(PreviewGrouping::vehicle).sql,
       "SELECT s.vin AS `vin`, MAX(s.plate) AS `plate`, SUM(m.vin IS NULL) AS `days_new`,"
       " SUM(m.vin IS NOT NULL"
       " AND (COALESCE(m.source_id, 0) <> ? OR ABS(m.daily_mileage_km - s.daily_mileage_km) > 0.0005))"
       " AS `days_changed`,"
       " SUM(m.vin IS NOT NULL"
       " AND NOT (COALESCE(m.source_id, 0) <> ? OR ABS(m.daily_mileage_km - s.daily_mileage_km) > 0.0005)"
       " AND EXISTS (SELECT 1 FROM vehicle_daily_mileage_source c"
       " WHERE c.vin = s.vin AND c.stat_date = s.stat_date AND c.protocol = 'JT808'"
       " AND c.source_key <> CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel') AND c.is_selected <> 0))"
       " AS `days_reselected`,"
       " SUM(m.vin IS NOT NULL"
       " AND NOT (COALESCE(m.source_id, 0) <> ? OR ABS(m.daily_mileage_km - s.daily_mileage_km) > 0.0005)"
       " AND NOT EXISTS (SELECT 1 FROM vehicle_daily_mileage_source c"
       " WHERE c.vin = s.vin AND c.stat_date = s.stat_date AND c.protocol = 'JT808'"
       " AND c.source_key <> CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel') AND c.is_selected <> 0))"
       " AS `days_unchanged`,"
       " SUM(COALESCE(m.daily_mileage_km, 0)) AS `km_before`, SUM(s.daily_mileage_km) AS `km_after`,"
       " SUM(s.daily_mileage_km) - SUM(COALESCE(m.daily_mileage_km, 0)) AS `difference_km`,"
       " CASE WHEN SUM(COALESCE(m.daily_mileage_km, 0)) = 0 THEN NULL"
       " ELSE ROUND((SUM(s.daily_mileage_km) - SUM(COALESCE(m.daily_mileage_km, 0))) * 100"
       " / SUM(COALESCE(m.daily_mileage_km, 0)), 2) END AS `difference_percent`,"
       " SUBSTRING(MAX(CONCAT(LPAD(CAST(ABS(s.daily_mileage_km - m.daily_mileage_km) AS CHAR), 30, '0'),"
       " LPAD(DATEDIFF('9999-12-31', s.stat_date), 7, '0'), s.stat_date,"
       " CAST(s.daily_mileage_km - m.daily_mileage_km AS CHAR))), 48) AS `largest_daily_difference_km`,"
       " SUBSTRING(MAX(CONCAT(LPAD(CAST(ABS(s.daily_mileage_km - m.daily_mileage_km) AS CHAR), 30, '0'),"
       " LPAD(DATEDIFF('9999-12-31', s.stat_date), 7, '0'), s.stat_date,"
       " CAST(s.daily_mileage_km - m.daily_mileage_km AS CHAR))), 38, 10) AS `largest_difference_date`"
       " FROM tmp_z9_mileage_import s"
       " LEFT JOIN vehicle_daily_mileage m"
       " ON m.vin = s.vin AND m.stat_date = s.stat_date AND m.protocol = 'JT808'"
       " GROUP BY s.vin"
       " ORDER BY ABS(SUM(s.daily_mileage_km) - SUM(COALESCE(m.daily_mileage_km, 0))) DESC, s.vin"},
  });
}

}  // namespace
