// What the preview asks the server: per staged day, per vehicle, its summary
// and its chart.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "preview_queries.h"
#include "statement_case.h"

namespace {

// Parameters bind by position, so moving a clause that holds a "?" also changes the order they
// must be given in. By day, the CASE takes the first match: new, changed, source_only, reselected,
// unchanged. HAVING repeats it to drop unchanged days, so its source id is bound twice. A
// difference of exactly 0.0005 is not a change; 0.001 is. The day query can join the source rows
// because MAX is not affected by repeated rows; the vehicle query sums, so it asks with EXISTS, or
// a day with two selected sources would count twice.
TEST(PreviewStatements, AreSentAsPinned) {
  // The largest daily difference by vehicle is the MAX of one string: the absolute difference
  // padded to 30 characters, the days left until 9999-12-31 padded to 7, the date in 10, then the
  // signed difference. The date thus starts at 38 and the signed value at 48, and changing a width
  // means changing both offsets. On a tie the earlier date wins, having more days left. Days with
  // no final row make the string NULL and are skipped. They are skipped by total_moved too,
  // whereas difference_km counts them from 0.
  expectSentAsPinned({
      {"preview by day", previewQuery(PreviewStatement::day).sql,
       "SELECT s.vin AS `vin`, MAX(s.plate) AS `plate`, s.stat_date AS `stat_date`, CASE WHEN MAX(m.vin)"
       " IS NULL THEN 'new' WHEN ABS(MAX(m.daily_mileage_km) - MAX(s.daily_mileage_km)) > 0.0005 THEN"
       " 'changed' WHEN COALESCE(MAX(m.source_id), 0) <> ? THEN 'source_only' WHEN COUNT(c.vin) > 0 THEN"
       " 'reselected' ELSE 'unchanged' END AS `change`, MAX(m.daily_mileage_km) AS `final_km_before`,"
       " MAX(m.source_id) AS `source_id_before`, MAX(s.daily_mileage_km) AS `import_km`,"
       " MAX(s.daily_mileage_km) - MAX(m.daily_mileage_km) AS `difference_km`, GROUP_CONCAT(c.source_key"
       " ORDER BY c.source_key SEPARATOR ';') AS `deselected_sources`, CASE WHEN MAX(s.daily_mileage_km)"
       " > ? THEN 'above_daily_bound' END AS `flags` FROM tmp_z9_mileage_import s LEFT JOIN"
       " vehicle_daily_mileage m ON m.vin = s.vin AND m.stat_date = s.stat_date AND m.protocol = 'JT808'"
       " LEFT JOIN vehicle_daily_mileage_source c ON c.vin = s.vin AND c.stat_date = s.stat_date AND"
       " c.protocol = 'JT808' AND c.source_key <> CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel') AND"
       " c.is_selected <> 0 GROUP BY s.vin, s.stat_date HAVING CASE WHEN MAX(m.vin) IS NULL THEN 'new'"
       " WHEN ABS(MAX(m.daily_mileage_km) - MAX(s.daily_mileage_km)) > 0.0005 THEN 'changed' WHEN"
       " COALESCE(MAX(m.source_id), 0) <> ? THEN 'source_only' WHEN COUNT(c.vin) > 0 THEN 'reselected'"
       " ELSE 'unchanged' END <> 'unchanged' ORDER BY s.vin, s.stat_date"},
      {"preview by vehicle", previewQuery(PreviewStatement::vehicle).sql,
       "SELECT s.vin AS `vin`, MAX(s.plate) AS `plate`, SUM(m.vin IS NULL) AS `days_new`, SUM(m.vin IS"
       " NOT NULL AND ABS(m.daily_mileage_km - s.daily_mileage_km) > 0.0005) AS `days_changed`,"
       " SUM(m.vin IS NOT NULL AND NOT (ABS(m.daily_mileage_km - s.daily_mileage_km) > 0.0005) AND NOT"
       " (COALESCE(m.source_id, 0) <> ?) AND EXISTS (SELECT 1 FROM vehicle_daily_mileage_source c WHERE"
       " c.vin = s.vin AND c.stat_date = s.stat_date AND c.protocol = 'JT808' AND c.source_key <>"
       " CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel') AND c.is_selected <> 0)) AS `days_reselected`,"
       " SUM(m.vin IS NOT NULL AND NOT (ABS(m.daily_mileage_km - s.daily_mileage_km) > 0.0005) AND NOT"
       " (COALESCE(m.source_id, 0) <> ?) AND NOT EXISTS (SELECT 1 FROM vehicle_daily_mileage_source c"
       " WHERE c.vin = s.vin AND c.stat_date = s.stat_date AND c.protocol = 'JT808' AND c.source_key <>"
       " CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel') AND c.is_selected <> 0)) AS `days_unchanged`,"
       " SUM(COALESCE(m.daily_mileage_km, 0)) AS `km_before`, SUM(s.daily_mileage_km) AS `km_after`,"
       " SUM(s.daily_mileage_km) - SUM(COALESCE(m.daily_mileage_km, 0)) AS `difference_km`, CASE WHEN"
       " SUM(COALESCE(m.daily_mileage_km, 0)) = 0 THEN NULL ELSE ROUND((SUM(s.daily_mileage_km) -"
       " SUM(COALESCE(m.daily_mileage_km, 0))) * 100 / SUM(COALESCE(m.daily_mileage_km, 0)), 2) END AS"
       " `difference_percent`, SUBSTRING(MAX(CONCAT(LPAD(CAST(ABS(s.daily_mileage_km -"
       " m.daily_mileage_km) AS CHAR), 30, '0'), LPAD(DATEDIFF('9999-12-31', s.stat_date), 7, '0'),"
       " s.stat_date, CAST(s.daily_mileage_km - m.daily_mileage_km AS CHAR))), 48) AS"
       " `largest_daily_difference_km`, SUBSTRING(MAX(CONCAT(LPAD(CAST(ABS(s.daily_mileage_km -"
       " m.daily_mileage_km) AS CHAR), 30, '0'), LPAD(DATEDIFF('9999-12-31', s.stat_date), 7, '0'),"
       " s.stat_date, CAST(s.daily_mileage_km - m.daily_mileage_km AS CHAR))), 38, 10) AS"
       " `largest_difference_date`, SUM(m.vin IS NOT NULL AND NOT (ABS(m.daily_mileage_km -"
       " s.daily_mileage_km) > 0.0005) AND COALESCE(m.source_id, 0) <> ?) AS `days_source_only`,"
       " NULLIF(CONCAT_WS(';', CASE WHEN SUM(s.daily_mileage_km > ? AND (m.vin IS NULL OR"
       " ABS(m.daily_mileage_km - s.daily_mileage_km) > 0.0005 OR COALESCE(m.source_id, 0) <> ? OR"
       " EXISTS (SELECT 1 FROM vehicle_daily_mileage_source c WHERE c.vin = s.vin AND c.stat_date ="
       " s.stat_date AND c.protocol = 'JT808' AND c.source_key <> CONCAT('JT808:', c.vin,"
       " '@PLATFORM:z9s_excel') AND c.is_selected <> 0))) > 0 THEN 'above_daily_bound' END, CASE WHEN"
       " ABS(SUM(s.daily_mileage_km - m.daily_mileage_km)) > ? THEN 'total_moved' END), '') AS `flags`"
       " FROM tmp_z9_mileage_import s LEFT JOIN vehicle_daily_mileage m ON m.vin = s.vin AND m.stat_date"
       " = s.stat_date AND m.protocol = 'JT808' GROUP BY s.vin ORDER BY ABS(SUM(s.daily_mileage_km) -"
       " SUM(COALESCE(m.daily_mileage_km, 0))) DESC, s.vin"},
      {"preview summary", previewQuery(PreviewStatement::summary).sql,
       "SELECT COUNT(*) AS `vehicles`, COALESCE(SUM(v.days_new), 0) AS `days_new`,"
       " COALESCE(SUM(v.days_new > 0), 0) AS `vehicles_new`, COALESCE(SUM(v.days_changed), 0) AS"
       " `days_changed`, COALESCE(SUM(v.days_changed > 0), 0) AS `vehicles_changed`,"
       " COALESCE(SUM(v.days_source_only), 0) AS `days_source_only`, COALESCE(SUM(v.days_source_only >"
       " 0), 0) AS `vehicles_source_only`, COALESCE(SUM(v.days_reselected), 0) AS `days_reselected`,"
       " COALESCE(SUM(v.days_reselected > 0), 0) AS `vehicles_reselected`,"
       " COALESCE(SUM(v.days_unchanged), 0) AS `days_unchanged`, COALESCE(SUM(v.days_unchanged > 0), 0)"
       " AS `vehicles_unchanged`, COALESCE(SUM(v.km_before), 0) AS `km_before`,"
       " COALESCE(SUM(v.km_after), 0) AS `km_after`, COALESCE(SUM(v.km_after) - SUM(v.km_before), 0) AS"
       " `difference_km`, COALESCE(SUM(v.days_above_daily_bound), 0) AS `days_above_daily_bound`,"
       " COALESCE(SUM(v.days_above_daily_bound > 0), 0) AS `vehicles_above_daily_bound`,"
       " COALESCE(SUM(ABS(v.existing_difference_km) > ?), 0) AS `vehicles_total_moved`,"
       " COALESCE(SUM(v.days_above_daily_bound > 0 OR ABS(v.existing_difference_km) > ?), 0) AS"
       " `vehicles_flagged` FROM (SELECT SUM(m.vin IS NULL) AS `days_new`, SUM(m.vin IS NOT NULL AND"
       " ABS(m.daily_mileage_km - s.daily_mileage_km) > 0.0005) AS `days_changed`, SUM(m.vin IS NOT NULL"
       " AND NOT (ABS(m.daily_mileage_km - s.daily_mileage_km) > 0.0005) AND COALESCE(m.source_id, 0) <>"
       " ?) AS `days_source_only`, SUM(m.vin IS NOT NULL AND NOT (ABS(m.daily_mileage_km -"
       " s.daily_mileage_km) > 0.0005) AND NOT (COALESCE(m.source_id, 0) <> ?) AND EXISTS (SELECT 1 FROM"
       " vehicle_daily_mileage_source c WHERE c.vin = s.vin AND c.stat_date = s.stat_date AND c.protocol"
       " = 'JT808' AND c.source_key <> CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel') AND c.is_selected"
       " <> 0)) AS `days_reselected`, SUM(m.vin IS NOT NULL AND NOT (ABS(m.daily_mileage_km -"
       " s.daily_mileage_km) > 0.0005) AND NOT (COALESCE(m.source_id, 0) <> ?) AND NOT EXISTS (SELECT 1"
       " FROM vehicle_daily_mileage_source c WHERE c.vin = s.vin AND c.stat_date = s.stat_date AND"
       " c.protocol = 'JT808' AND c.source_key <> CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel') AND"
       " c.is_selected <> 0)) AS `days_unchanged`, SUM(COALESCE(m.daily_mileage_km, 0)) AS `km_before`,"
       " SUM(s.daily_mileage_km) AS `km_after`, SUM(s.daily_mileage_km > ? AND (m.vin IS NULL OR"
       " ABS(m.daily_mileage_km - s.daily_mileage_km) > 0.0005 OR COALESCE(m.source_id, 0) <> ? OR"
       " EXISTS (SELECT 1 FROM vehicle_daily_mileage_source c WHERE c.vin = s.vin AND c.stat_date ="
       " s.stat_date AND c.protocol = 'JT808' AND c.source_key <> CONCAT('JT808:', c.vin,"
       " '@PLATFORM:z9s_excel') AND c.is_selected <> 0))) AS `days_above_daily_bound`,"
       " SUM(s.daily_mileage_km - m.daily_mileage_km) AS `existing_difference_km` FROM"
       " tmp_z9_mileage_import s LEFT JOIN vehicle_daily_mileage m ON m.vin = s.vin AND m.stat_date ="
       " s.stat_date AND m.protocol = 'JT808' GROUP BY s.vin) v"},
      {"preview chart days", previewQuery(PreviewStatement::chartDays).sql,
       "SELECT s.stat_date AS `stat_date`, SUM(COALESCE(m.daily_mileage_km, 0)) AS `km_before`,"
       " SUM(s.daily_mileage_km) AS `km_after` FROM tmp_z9_mileage_import s LEFT JOIN"
       " vehicle_daily_mileage m ON m.vin = s.vin AND m.stat_date = s.stat_date AND m.protocol = 'JT808'"
       " GROUP BY s.stat_date ORDER BY s.stat_date"},
      {"preview chart vehicles", previewQuery(PreviewStatement::chartVehicles).sql,
       "SELECT s.vin AS `vin`, MAX(s.plate) AS `plate`, SUM(COALESCE(m.daily_mileage_km, 0)) AS"
       " `km_before`, SUM(s.daily_mileage_km) AS `km_after`, SUM(s.daily_mileage_km) -"
       " SUM(COALESCE(m.daily_mileage_km, 0)) AS `difference_km` FROM tmp_z9_mileage_import s LEFT JOIN"
       " vehicle_daily_mileage m ON m.vin = s.vin AND m.stat_date = s.stat_date AND m.protocol = 'JT808'"
       " GROUP BY s.vin ORDER BY ABS(SUM(s.daily_mileage_km) - SUM(COALESCE(m.daily_mileage_km, 0)))"
       " DESC, s.vin LIMIT 20"},
  });
}

}  // namespace
