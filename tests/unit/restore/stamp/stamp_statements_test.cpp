// The statements of the restore by stamp.

#include <gtest/gtest.h>

#include "stamp_apply_identity.h"
#include "stamp_restore_transaction.h"
#include "statement_case.h"

namespace {

TEST(StampRestoreStatements, AreSentAsPinned) {
  expectSentAsPinned({
      {"stamp final row", stampFinalRowSql(), 
       "SELECT m.source_id, m.updated_at FROM vehicle_daily_mileage m WHERE m.vin = ? AND m.stat_date = ?"
       " AND m.protocol = 'JT808'"},
      {"stamp stamps", stampImportStampsSql(), 
       "SELECT m.updated_at, COUNT(*) FROM vehicle_daily_mileage m WHERE m.protocol = 'JT808' AND"
       " m.source_id = ? GROUP BY m.updated_at ORDER BY m.updated_at"},
      {"stamp pair count", stampPairCountSql(), 
       "SELECT COUNT(*) FROM vehicle_daily_mileage m WHERE m.protocol = 'JT808' AND m.source_id = ? AND"
       " m.updated_at = ?"},
      {"stamp first final batch", stampFinalBatchSql(false, false), 
       "SELECT m.* FROM vehicle_daily_mileage m WHERE m.protocol = 'JT808' AND m.source_id = ? AND"
       " m.updated_at = ? ORDER BY m.vin, m.stat_date LIMIT 500"},
      {"stamp next final batch locked", stampFinalBatchSql(true, true), 
       "SELECT m.* FROM vehicle_daily_mileage m WHERE m.protocol = 'JT808' AND m.source_id = ? AND"
       " m.updated_at = ? AND (m.vin > ? OR (m.vin = ? AND m.stat_date > ?)) ORDER BY m.vin, m.stat_date"
       " LIMIT 500 FOR UPDATE"},
      {"stamp candidates of 2 pairs", stampCandidatesSql(2, false), 
       "SELECT c.* FROM vehicle_daily_mileage_source c WHERE c.protocol = 'JT808' AND (c.vin, c.stat_date)"
       " IN ((?, ?), (?, ?)) ORDER BY c.vin, c.stat_date, c.source_key"},
      {"stamp candidates of 2 pairs locked", stampCandidatesSql(2, true), 
       "SELECT c.* FROM vehicle_daily_mileage_source c WHERE c.protocol = 'JT808' AND (c.vin, c.stat_date)"
       " IN ((?, ?), (?, ?)) ORDER BY c.vin, c.stat_date, c.source_key FOR UPDATE"},
      {"stamp pair of the stamp", stampPairOfStampSql(), 
       "SELECT COUNT(*) FROM vehicle_daily_mileage m WHERE m.vin = ? AND m.stat_date = ? AND m.protocol ="
       " 'JT808' AND m.source_id = ? AND m.updated_at = ?"},
      {"stamp delete finals", stampDeleteFinalsHead(), 
       "DELETE FROM vehicle_daily_mileage WHERE protocol = 'JT808' AND source_id = ? AND updated_at = ? AND"
       " (vin, stat_date) IN ("},
      {"stamp delete candidates", stampDeleteCandidatesHead(), 
       "DELETE FROM vehicle_daily_mileage_source WHERE protocol = 'JT808' AND (vin, stat_date, source_key)"
       " IN ("},
      {"stamp put back finals of 2 rows", stampFinalPutBack().text(2),
       "INSERT INTO vehicle_daily_mileage (vin, stat_date, protocol, source_id, daily_mileage_km,"
       " latest_total_mileage_km, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?), (?, ?, ?, ?, ?, ?, ?) ON"
       " DUPLICATE KEY UPDATE source_id = VALUES(source_id), daily_mileage_km = VALUES(daily_mileage_km),"
       " latest_total_mileage_km = VALUES(latest_total_mileage_km), updated_at = VALUES(updated_at)"},
      {"stamp put back candidates of 2 rows", stampCandidatePutBack().text(2),
       "INSERT INTO vehicle_daily_mileage_source (vin, stat_date, protocol, source_key, source_ip,"
       " source_endpoint, platform_name, first_total_mileage_km, latest_total_mileage_km, daily_mileage_km,"
       " sample_count, first_event_time, latest_event_time, quality_status, quality_reason, is_selected)"
       " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?), (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,"
       " ?, ?) ON DUPLICATE KEY UPDATE source_ip = VALUES(source_ip), source_endpoint ="
       " VALUES(source_endpoint), platform_name = VALUES(platform_name), first_total_mileage_km ="
       " VALUES(first_total_mileage_km), latest_total_mileage_km = VALUES(latest_total_mileage_km),"
       " daily_mileage_km = VALUES(daily_mileage_km), sample_count = VALUES(sample_count), first_event_time"
       " = VALUES(first_event_time), latest_event_time = VALUES(latest_event_time), quality_status ="
       " VALUES(quality_status), quality_reason = VALUES(quality_reason), is_selected ="
       " VALUES(is_selected)"},
      {"stamp reselect", stampReselectHead(), 
       "UPDATE vehicle_daily_mileage_source SET is_selected = ? WHERE protocol = 'JT808' AND is_selected = 0"
       " AND (vin, stat_date, source_key) IN ("},
      {"stamp read back finals of 2 pairs", stampVerifyFinalsSql(2), 
       "SELECT m.* FROM vehicle_daily_mileage m WHERE m.protocol = 'JT808' AND (m.vin, m.stat_date) IN ((?,"
       " ?), (?, ?))"},
      {"stamp read back candidates of 2 pairs", stampVerifyCandidatesSql(2), 
       "SELECT c.* FROM vehicle_daily_mileage_source c WHERE c.protocol = 'JT808' AND (c.vin, c.stat_date)"
       " IN ((?, ?), (?, ?))"},
  });
}

}  // namespace
