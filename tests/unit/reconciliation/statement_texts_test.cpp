// The full text of every statement that names the import's rows, as the
// programs send it: the apply's, the inspection's, the backups', the stage's,
// the preview's and the restore's. The server sees these bytes; any change
// to one is a change of behaviour, made here on purpose or not at all.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "preview_queries.h"
#include "reconciliation/apply_writes.h"
#include "reconciliation/backup_writer.h"
#include "set_checks.h"

namespace {

struct StatementCase {
  std::string_view name;
  std::string sent;
  std::string_view text;
};

TEST(StatementTexts, AreSentAsPinned) {
  const std::vector<StatementCase> cases = {
      // The apply, in the order it sends them.
      {"apply deselect", std::string(applyWrites::deselectSql),
       "UPDATE vehicle_daily_mileage_source c"
       " JOIN tmp_z9_mileage_import s ON s.vin = c.vin AND s.stat_date = c.stat_date"
       " SET c.is_selected = 0"
       " WHERE c.protocol = 'JT808'"
       " AND c.source_key <> CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel')"
       " AND c.is_selected <> 0"},
      {"apply candidate upsert", std::string(applyWrites::candidateUpsertSql),
       "INSERT INTO vehicle_daily_mileage_source ("
       "vin, stat_date, protocol, source_key, source_ip, source_endpoint, platform_name,"
       " first_total_mileage_km, latest_total_mileage_km, daily_mileage_km, sample_count,"
       " first_event_time, latest_event_time, quality_status, quality_reason, is_selected)"
       " SELECT s.vin, s.stat_date, 'JT808', CONCAT('JT808:', s.vin, '@PLATFORM:z9s_excel'),"
       " 'manual-z9s-excel', 'manual-z9s-excel', 'Z9s Excel Override', NULL, NULL,"
       " s.daily_mileage_km, 1, TIMESTAMP(s.stat_date, '00:00:00'),"
       " TIMESTAMP(s.stat_date, '23:59:59'), 'OK', ?, 1"
       " FROM tmp_z9_mileage_import s"
       " ON DUPLICATE KEY UPDATE"
       " source_ip = VALUES(source_ip),"
       " source_endpoint = VALUES(source_endpoint),"
       " platform_name = VALUES(platform_name),"
       " first_total_mileage_km = NULL,"
       " latest_total_mileage_km = NULL,"
       " daily_mileage_km = VALUES(daily_mileage_km),"
       " sample_count = VALUES(sample_count),"
       " first_event_time = VALUES(first_event_time),"
       " latest_event_time = VALUES(latest_event_time),"
       " quality_status = VALUES(quality_status),"
       " quality_reason = VALUES(quality_reason),"
       " is_selected = 1"},
      {"apply final upsert", std::string(applyWrites::finalUpsertSql),
       "INSERT INTO vehicle_daily_mileage ("
       "vin, stat_date, protocol, source_id, daily_mileage_km, latest_total_mileage_km, updated_at)"
       " SELECT vin, stat_date, 'JT808', ?, daily_mileage_km, NULL, NOW()"
       " FROM tmp_z9_mileage_import"
       " ON DUPLICATE KEY UPDATE"
       " source_id = VALUES(source_id),"
       " daily_mileage_km = VALUES(daily_mileage_km),"
       " latest_total_mileage_km = NULL,"
       " updated_at = NOW()"},
      {"apply source update", std::string(applyWrites::sourceUpdateSql),
       "UPDATE vehicle_data_source SET"
       " latest_seen_at = GREATEST(COALESCE(latest_seen_at, '2026-06-30 23:59:59'),"
       " '2026-06-30 23:59:59'),"
       " first_seen_at = LEAST(COALESCE(first_seen_at, '2026-01-01 00:00:00'),"
       " '2026-01-01 00:00:00'),"
       " latest_source_endpoint = 'manual-z9s-excel',"
       " platform_name = 'Z9s Excel Override',"
       " source_code = 'z9s_excel',"
       " source_kind = 'PLATFORM',"
       " trust_priority = 0,"
       " enabled = 1,"
       " remark = 'Manual GPS override imported from Z9s quarterly daily mileage reports"
       " for 2026-01-01 through 2026-06-30 on 2026-07-28'"
       " WHERE id = ? AND protocol = 'JT808' AND source_ip = 'manual-z9s-excel'"},
      {"apply final check", std::string(applyWrites::finalCheckSql),
       "SELECT COUNT(*), SUM(m.daily_mileage_km)"
       " FROM vehicle_daily_mileage m"
       " JOIN tmp_z9_mileage_import s ON s.vin = m.vin AND s.stat_date = m.stat_date"
       " WHERE m.protocol = 'JT808' AND m.source_id = ?"
       " AND ABS(m.daily_mileage_km - s.daily_mileage_km) <= 0.0005"},
      {"apply candidate check", std::string(applyWrites::candidateCheckSql),
       "SELECT COUNT(*)"
       " FROM vehicle_daily_mileage_source c"
       " JOIN tmp_z9_mileage_import s ON s.vin = c.vin AND s.stat_date = c.stat_date"
       " WHERE c.protocol = 'JT808'"
       " AND c.source_key = CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel')"
       " AND c.is_selected = 1"
       " AND ABS(c.daily_mileage_km - s.daily_mileage_km) <= 0.0005"},
      {"apply other selected check", std::string(applyWrites::otherSelectedCheckSql),
       "SELECT COUNT(*)"
       " FROM vehicle_daily_mileage_source c"
       " JOIN tmp_z9_mileage_import s ON s.vin = c.vin AND s.stat_date = c.stat_date"
       " WHERE c.protocol = 'JT808'"
       " AND c.source_key <> CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel')"
       " AND c.is_selected = 1"},
      {"apply stage count", std::string(applyWrites::stageCountSql), "SELECT COUNT(*) FROM tmp_z9_mileage_import"},

      // The inspection's count of other sources' selected candidates.
      {"inspection other selected", std::string(applyWrites::otherSelectedQuery),
       "SELECT COUNT(*) "
       "FROM vehicle_daily_mileage_source c "
       "JOIN tmp_z9_mileage_import s ON s.vin = c.vin AND s.stat_date = c.stat_date "
       "WHERE c.protocol = 'JT808' AND c.is_selected = 1 "
       "AND c.source_key <> CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel')"},

      // The backups.
      {"backup final rows", std::string(finalBackupQuery),
       "SELECT m.* FROM vehicle_daily_mileage m "
       "JOIN tmp_z9_mileage_import s ON s.vin = m.vin AND s.stat_date = m.stat_date "
       "WHERE m.protocol = 'JT808' "
       "ORDER BY m.vin, m.stat_date"},
      {"backup candidate rows", std::string(candidateBackupQuery),
       "SELECT c.* FROM vehicle_daily_mileage_source c "
       "JOIN tmp_z9_mileage_import s ON s.vin = c.vin AND s.stat_date = c.stat_date "
       "WHERE c.protocol = 'JT808' "
       "ORDER BY c.vin, c.stat_date, c.source_key"},
      {"backup data source row", std::string(dataSourceBackupQuery),
       "SELECT d.* FROM vehicle_data_source d WHERE d.id = 661200"},
      {"backup staged rows", std::string(stagedRowsQuery),
       "SELECT s.vin, s.stat_date, s.daily_mileage_km FROM tmp_z9_mileage_import s "
       "ORDER BY s.vin, s.stat_date"},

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

      // The restore's pieces that tell the import's rows, as its statements
      // use them, and the replay of the source update on a copy of the row.
      {"restore source key of s.vin", importSourceKeySql("s.vin"),
       "CONCAT('JT808:', s.vin, '@PLATFORM:z9s_excel')"},
      {"restore import row c", isImportRowSql("c"),
       "(CAST(c.source_key AS BINARY) = CONCAT('JT808:', CAST(c.vin AS BINARY), '@PLATFORM:z9s_excel')"
       " OR c.source_key = CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel'))"},
      {"restore backed-up candidate c of b", backedUpCandidateSql("c", "b"),
       "c.vin = b.vin AND c.stat_date = b.stat_date AND IF(b.is_import = 1,"
       " (CAST(c.source_key AS BINARY) = CONCAT('JT808:', CAST(c.vin AS BINARY), '@PLATFORM:z9s_excel')"
       " OR c.source_key = CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel')),"
       " NOT CAST(c.source_key AS BINARY) = CONCAT('JT808:', CAST(c.vin AS BINARY), '@PLATFORM:z9s_excel')"
       " AND (CAST(c.source_key AS BINARY) = CAST(b.source_key AS BINARY) OR c.source_key = b.source_key))"},
      {"restore source update replayed", applyWrites::sourceUpdateOn("tmp_z9_restore_source"),
       "UPDATE tmp_z9_restore_source SET"
       " latest_seen_at = GREATEST(COALESCE(latest_seen_at, '2026-06-30 23:59:59'),"
       " '2026-06-30 23:59:59'),"
       " first_seen_at = LEAST(COALESCE(first_seen_at, '2026-01-01 00:00:00'),"
       " '2026-01-01 00:00:00'),"
       " latest_source_endpoint = 'manual-z9s-excel',"
       " platform_name = 'Z9s Excel Override',"
       " source_code = 'z9s_excel',"
       " source_kind = 'PLATFORM',"
       " trust_priority = 0,"
       " enabled = 1,"
       " remark = 'Manual GPS override imported from Z9s quarterly daily mileage reports"
       " for 2026-01-01 through 2026-06-30 on 2026-07-28'"
       " WHERE id = ? AND protocol = 'JT808' AND source_ip = 'manual-z9s-excel'"},
  };
  for (const StatementCase& c : cases) EXPECT_EQ(c.sent, c.text) << c.name;
}

}  // namespace
