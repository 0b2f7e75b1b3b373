// What the apply sends, in the order it sends it, and the pieces of it the
// inspection and the restore use.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "facts/apply_writes.h"
#include "statement_case.h"

namespace {

// The statements work together through temporary tables. The held lock left-joins the staged rows
// to both target tables and stores whether each match was found, so final_held is 1 when m.vin is
// not null. The updates then take rows flagged 1 and the inserts rows flagged 0, so a staged row
// takes one path or the other. Flags taken after the inserts would show new rows as already
// present. The deselect table lists the selected candidates of other sources in the same way, and
// the deselect update joins to it while repeating the conditions on source and selection.
TEST(ApplyStatements, AreSentAsPinned) {
  // Creating a table with LIMIT 0 takes the column types from the SELECT without copying a row. In
  // MySQL NOW() follows the session timestamp, so pinning it before the final update and insert
  // gives both the same updated_at, and DEFAULT lets the clock run again. GREATEST and LEAST
  // return NULL if an argument is NULL, hence the COALESCE: a null latest_seen_at becomes the last
  // second of the period, while a later one is kept. The checks compare kilometres within 0.0005
  // instead of exactly. The restore's replay must differ from the source update in the table name
  // alone.
  expectSentAsPinned({
      // The apply, in the order it sends them.
      {"apply create held", std::string(applyWrites::createHeldSql),
       "CREATE TEMPORARY TABLE tmp_z9_apply_held (PRIMARY KEY (vin, stat_date))"
       " SELECT s.vin, s.stat_date, 0 AS final_held, 0 AS import_held FROM tmp_z9_mileage_import s LIMIT 0"},
      {"apply create deselect", std::string(applyWrites::createDeselectSql),
       "CREATE TEMPORARY TABLE IF NOT EXISTS tmp_z9_apply_deselect (PRIMARY KEY (vin, stat_date, source_key))"
       " SELECT c.vin, c.stat_date, c.source_key FROM vehicle_daily_mileage_source c LIMIT 0"},
      {"apply clear held", std::string(applyWrites::clearHeldSql), "DELETE FROM tmp_z9_apply_held"},
      {"apply clear deselect", std::string(applyWrites::clearDeselectSql), "DELETE FROM tmp_z9_apply_deselect"},
      {"apply lock held", std::string(applyWrites::lockHeldSql),
       "INSERT INTO tmp_z9_apply_held (vin, stat_date, final_held, import_held)"
       " SELECT s.vin, s.stat_date, m.vin IS NOT NULL, c.vin IS NOT NULL"
       " FROM tmp_z9_mileage_import s"
       " LEFT JOIN vehicle_daily_mileage m ON m.vin = s.vin AND m.stat_date = s.stat_date AND m.protocol = 'JT808'"
       " LEFT JOIN vehicle_daily_mileage_source c ON c.vin = s.vin AND c.stat_date = s.stat_date"
       " AND c.source_key = CONCAT('JT808:', s.vin, '@PLATFORM:z9s_excel') AND c.protocol = 'JT808'"
       " FOR UPDATE"},
      {"apply lock deselect", std::string(applyWrites::lockDeselectSql),
       "INSERT INTO tmp_z9_apply_deselect (vin, stat_date, source_key)"
       " SELECT c.vin, c.stat_date, c.source_key"
       " FROM tmp_z9_mileage_import s JOIN vehicle_daily_mileage_source c"
       " ON c.vin = s.vin AND c.stat_date = s.stat_date"
       " WHERE c.protocol = 'JT808' AND c.source_key <> CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel')"
       " AND c.is_selected <> 0"
       " FOR UPDATE"},
      {"apply deselect", std::string(applyWrites::deselectSql),
       "UPDATE vehicle_daily_mileage_source c"
       " JOIN tmp_z9_apply_deselect d ON d.vin = c.vin AND d.stat_date = c.stat_date AND d.source_key = c.source_key"
       " SET c.is_selected = 0"
       " WHERE c.protocol = 'JT808'"
       " AND c.source_key <> CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel')"
       " AND c.is_selected <> 0"},
      {"apply candidate update", std::string(applyWrites::candidateUpdateSql),
       "UPDATE vehicle_daily_mileage_source c"
       " JOIN tmp_z9_apply_held h ON h.vin = c.vin AND h.stat_date = c.stat_date"
       " JOIN tmp_z9_mileage_import s ON s.vin = h.vin AND s.stat_date = h.stat_date"
       " SET c.source_ip = 'manual-z9s-excel',"
       " c.source_endpoint = 'manual-z9s-excel',"
       " c.platform_name = 'Z9s Excel Override',"
       " c.first_total_mileage_km = NULL,"
       " c.latest_total_mileage_km = NULL,"
       " c.daily_mileage_km = s.daily_mileage_km,"
       " c.sample_count = 1,"
       " c.first_event_time = TIMESTAMP(s.stat_date, '00:00:00'),"
       " c.latest_event_time = TIMESTAMP(s.stat_date, '23:59:59'),"
       " c.quality_status = 'OK',"
       " c.quality_reason = ?,"
       " c.is_selected = 1"
       " WHERE h.import_held = 1 AND c.source_key = CONCAT('JT808:', h.vin, '@PLATFORM:z9s_excel')"
       " AND c.protocol = 'JT808'"},
      {"apply candidate insert", std::string(applyWrites::candidateInsertSql),
       "INSERT INTO vehicle_daily_mileage_source ("
       "vin, stat_date, protocol, source_key, source_ip, source_endpoint, platform_name,"
       " first_total_mileage_km, latest_total_mileage_km, daily_mileage_km, sample_count,"
       " first_event_time, latest_event_time, quality_status, quality_reason, is_selected)"
       " SELECT s.vin, s.stat_date, 'JT808', CONCAT('JT808:', s.vin, '@PLATFORM:z9s_excel'),"
       " 'manual-z9s-excel', 'manual-z9s-excel', 'Z9s Excel Override', NULL, NULL,"
       " s.daily_mileage_km, 1, TIMESTAMP(s.stat_date, '00:00:00'),"
       " TIMESTAMP(s.stat_date, '23:59:59'), 'OK', ?, 1"
       " FROM tmp_z9_mileage_import s JOIN tmp_z9_apply_held h ON h.vin = s.vin AND h.stat_date = s.stat_date"
       " WHERE h.import_held = 0"},
      {"apply pin clock", std::string(applyWrites::pinClockSql), "SET timestamp = UNIX_TIMESTAMP()"},
      {"apply final update", std::string(applyWrites::finalUpdateSql),
       "UPDATE vehicle_daily_mileage m"
       " JOIN tmp_z9_apply_held h ON h.vin = m.vin AND h.stat_date = m.stat_date"
       " JOIN tmp_z9_mileage_import s ON s.vin = h.vin AND s.stat_date = h.stat_date"
       " SET m.source_id = ?,"
       " m.daily_mileage_km = s.daily_mileage_km,"
       " m.latest_total_mileage_km = NULL,"
       " m.updated_at = NOW()"
       " WHERE h.final_held = 1 AND m.protocol = 'JT808'"},
      {"apply final insert", std::string(applyWrites::finalInsertSql),
       "INSERT INTO vehicle_daily_mileage ("
       "vin, stat_date, protocol, source_id, daily_mileage_km, latest_total_mileage_km, updated_at)"
       " SELECT s.vin, s.stat_date, 'JT808', ?, s.daily_mileage_km, NULL, NOW()"
       " FROM tmp_z9_mileage_import s JOIN tmp_z9_apply_held h ON h.vin = s.vin AND h.stat_date = s.stat_date"
       " WHERE h.final_held = 0"},
      {"apply unpin clock", std::string(applyWrites::unpinClockSql), "SET timestamp = DEFAULT"},
      {"apply final intruder", std::string(applyWrites::finalIntruderSql),
       "SELECT h.vin, h.stat_date FROM tmp_z9_apply_held h"
       " JOIN vehicle_daily_mileage m ON m.vin = h.vin AND m.stat_date = h.stat_date AND m.protocol = 'JT808'"
       " WHERE h.final_held = 0 ORDER BY h.vin, h.stat_date LIMIT 1"},
      {"apply candidate intruder", std::string(applyWrites::candidateIntruderSql),
       "SELECT h.vin, h.stat_date FROM tmp_z9_apply_held h"
       " JOIN vehicle_daily_mileage_source c ON c.vin = h.vin AND c.stat_date = h.stat_date"
       " AND c.source_key = CONCAT('JT808:', h.vin, '@PLATFORM:z9s_excel')"
       " WHERE h.import_held = 0 ORDER BY h.vin, h.stat_date LIMIT 1"},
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
