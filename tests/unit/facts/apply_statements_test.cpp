// What the apply sends, in the order it sends it, and the pieces of it the
// inspection and the restore use.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "facts/apply_writes.h"
#include "statement_case.h"

namespace {

TEST(ApplyStatements, AreSentAsPinned) {
  expectSentAsPinned({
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

      // The restore's pieces that tell the import's rows, as its statements
      // use them, and the replay of the source update on a copy of the row.
      {"restore source key of s.vin", applyWrites::sourceKeySql("s.vin"),
       "CONCAT('JT808:', s.vin, '@PLATFORM:z9s_excel')"},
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
  });
}

}  // namespace
