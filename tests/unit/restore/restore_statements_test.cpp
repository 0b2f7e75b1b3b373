// The restore's statements, by backup set and by stamp.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy_apply_identity.h"
#include "legacy_restore_transaction.h"
#include "set_checks.h"
#include "set_tables.h"
#include "set_writes.h"
#include "statement_case.h"

namespace {

// The texts of text parameters, each followed by "|".
std::string paramTexts(const std::vector<Param>& params) {
  // Stays empty for an empty list, while a single parameter with an empty text gives "|", so the
  // two can be told apart. The parameters a and b give "a|b|".
  std::string texts;
  // The order of the list is kept, and that is what counts: the placeholders are bound by
  // position. In the candidate summary they stand for source_ip, source_endpoint, platform_name,
  // sample_count, quality_status, quality_reason and is_selected, which is the order of the seven
  // pinned texts. The import detail states the same seven comparisons twice, first in its CASE and
  // then in its WHERE, so it has fourteen placeholders and needs the list two times over.
  for (const Param& param : params) texts.append(param.text()).append("|");
  // The result shows texts and order, not the types of the parameters. The sample count and the
  // selection flag both read "1", so swapping those two would not change it. A separator inside a
  // value would not be escaped either; none of the pinned values has one.
  return texts;
}

// The set statements rest on one distinction. For vin V1 the import's candidate row has the key
// JT808:V1@PLATFORM:z9s_excel, compared both as bytes and under the collation. A backed-up row
// with is_import = 1 is matched by that built key, the others by their own source_key. The writes
// follow it: backed-up import rows get their columns back, import rows with import_backed_up = 0
// are deleted, and other rows that were selected get only what the selection assignment names. A
// change to either shared piece therefore alters checks, read-backs and writes together, and many
// cases here at once.
TEST(RestoreStatements, AreSentAsPinned) {
  // Each case is a name, the text the function builds and the text it must equal. A locked variant
  // differs from its plain one only by the closing FOR UPDATE, so both judge the same rows. SUM
  // over no rows is NULL, hence COALESCE to 0, and <=> yields false instead of NULL when one side
  // is NULL. The 0.0005 is inclusive: 1.5004 matches a staged 1.500, 1.501 does not. Texts ending
  // in "IN (" are heads that still need their tuples and the closing parenthesis. Two rows need 14
  // placeholders for finals and 32 for candidates.
  expectSentAsPinned({
      // The pieces that tell the import's candidate rows and the backed-up ones.
      {"restore import row c", isImportRowSql("c"),
       "(CAST(c.source_key AS BINARY) = CONCAT('JT808:', CAST(c.vin AS BINARY), '@PLATFORM:z9s_excel')"
       " OR c.source_key = CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel'))"},
      {"restore backed-up candidate c of b", backedUpCandidateSql("c", "b"),
       "c.vin = b.vin AND c.stat_date = b.stat_date AND IF(b.is_import = 1,"
       " (CAST(c.source_key AS BINARY) = CONCAT('JT808:', CAST(c.vin AS BINARY), '@PLATFORM:z9s_excel')"
       " OR c.source_key = CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel')),"
       " NOT CAST(c.source_key AS BINARY) = CONCAT('JT808:', CAST(c.vin AS BINARY), '@PLATFORM:z9s_excel')"
       " AND (CAST(c.source_key AS BINARY) = CAST(b.source_key AS BINARY) OR c.source_key = b.source_key))"},

      // The restore from a backup set: its checks, writes and the mark of
      // the import's backed-up rows.
      {"set final summary", finalSummarySql(false), 
       "SELECT COUNT(*), COALESCE(SUM(m.source_id <=> ? AND ABS(m.daily_mileage_km - s.daily_mileage_km) <="
       " 0.0005 AND m.latest_total_mileage_km IS NULL), 0) FROM tmp_z9_restore_staged s JOIN"
       " vehicle_daily_mileage m ON m.vin = s.vin AND m.stat_date = s.stat_date AND m.protocol = 'JT808'"},
      {"set final summary locked", finalSummarySql(true), 
       "SELECT COUNT(*), COALESCE(SUM(m.source_id <=> ? AND ABS(m.daily_mileage_km - s.daily_mileage_km) <="
       " 0.0005 AND m.latest_total_mileage_km IS NULL), 0) FROM tmp_z9_restore_staged s JOIN"
       " vehicle_daily_mileage m ON m.vin = s.vin AND m.stat_date = s.stat_date AND m.protocol = 'JT808' FOR"
       " UPDATE"},
      {"set candidate summary", candidateSummarySql(false), 
       "SELECT COALESCE(SUM((CAST(c.source_key AS BINARY) = CONCAT('JT808:', CAST(c.vin AS BINARY),"
       " '@PLATFORM:z9s_excel') OR c.source_key = CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel')) AND"
       " CAST(c.source_ip AS BINARY) <=> CAST(? AS BINARY) AND CAST(c.source_endpoint AS BINARY) <=> CAST(?"
       " AS BINARY) AND CAST(c.platform_name AS BINARY) <=> CAST(? AS BINARY) AND c.first_total_mileage_km"
       " IS NULL AND c.latest_total_mileage_km IS NULL AND ABS(c.daily_mileage_km - s.daily_mileage_km) <="
       " 0.0005 AND c.sample_count <=> ? AND c.first_event_time <=> s.first_event AND c.latest_event_time"
       " <=> s.latest_event AND CAST(c.quality_status AS BINARY) <=> CAST(? AS BINARY) AND"
       " CAST(c.quality_reason AS BINARY) <=> CAST(? AS BINARY) AND c.is_selected <=> ?), 0),"
       " COALESCE(SUM(b.seq IS NULL AND NOT ((CAST(c.source_key AS BINARY) = CONCAT('JT808:', CAST(c.vin AS"
       " BINARY), '@PLATFORM:z9s_excel') OR c.source_key = CONCAT('JT808:', c.vin,"
       " '@PLATFORM:z9s_excel')))), 0), COALESCE(SUM(b.seq IS NOT NULL), 0), COALESCE(SUM(b.is_import = 0"
       " AND b.is_selected <> 0 AND NOT (c.is_selected <=> 0)), 0) FROM tmp_z9_restore_staged s JOIN"
       " vehicle_daily_mileage_source c ON c.vin = s.vin AND c.stat_date = s.stat_date AND c.protocol ="
       " 'JT808' LEFT JOIN tmp_z9_restore_candidate b ON NOT (CAST(c.source_key AS BINARY) ="
       " CONCAT('JT808:', CAST(c.vin AS BINARY), '@PLATFORM:z9s_excel') OR c.source_key = CONCAT('JT808:',"
       " c.vin, '@PLATFORM:z9s_excel')) AND c.vin = b.vin AND c.stat_date = b.stat_date AND"
       " (CAST(c.source_key AS BINARY) = CAST(b.source_key AS BINARY) OR c.source_key = b.source_key)"},
      {"set candidate summary locked", candidateSummarySql(true), 
       "SELECT COALESCE(SUM((CAST(c.source_key AS BINARY) = CONCAT('JT808:', CAST(c.vin AS BINARY),"
       " '@PLATFORM:z9s_excel') OR c.source_key = CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel')) AND"
       " CAST(c.source_ip AS BINARY) <=> CAST(? AS BINARY) AND CAST(c.source_endpoint AS BINARY) <=> CAST(?"
       " AS BINARY) AND CAST(c.platform_name AS BINARY) <=> CAST(? AS BINARY) AND c.first_total_mileage_km"
       " IS NULL AND c.latest_total_mileage_km IS NULL AND ABS(c.daily_mileage_km - s.daily_mileage_km) <="
       " 0.0005 AND c.sample_count <=> ? AND c.first_event_time <=> s.first_event AND c.latest_event_time"
       " <=> s.latest_event AND CAST(c.quality_status AS BINARY) <=> CAST(? AS BINARY) AND"
       " CAST(c.quality_reason AS BINARY) <=> CAST(? AS BINARY) AND c.is_selected <=> ?), 0),"
       " COALESCE(SUM(b.seq IS NULL AND NOT ((CAST(c.source_key AS BINARY) = CONCAT('JT808:', CAST(c.vin AS"
       " BINARY), '@PLATFORM:z9s_excel') OR c.source_key = CONCAT('JT808:', c.vin,"
       " '@PLATFORM:z9s_excel')))), 0), COALESCE(SUM(b.seq IS NOT NULL), 0), COALESCE(SUM(b.is_import = 0"
       " AND b.is_selected <> 0 AND NOT (c.is_selected <=> 0)), 0) FROM tmp_z9_restore_staged s JOIN"
       " vehicle_daily_mileage_source c ON c.vin = s.vin AND c.stat_date = s.stat_date AND c.protocol ="
       " 'JT808' LEFT JOIN tmp_z9_restore_candidate b ON NOT (CAST(c.source_key AS BINARY) ="
       " CONCAT('JT808:', CAST(c.vin AS BINARY), '@PLATFORM:z9s_excel') OR c.source_key = CONCAT('JT808:',"
       " c.vin, '@PLATFORM:z9s_excel')) AND c.vin = b.vin AND c.stat_date = b.stat_date AND"
       " (CAST(c.source_key AS BINARY) = CAST(b.source_key AS BINARY) OR c.source_key = b.source_key) FOR"
       " UPDATE"},
      {"set candidate summary parameters", paramTexts(importAsWrittenParams()), 
       "manual-z9s-excel|manual-z9s-excel|Z9s Excel"
       " Override|1|OK|manual_z9s_gps_quarterly_import_20260101_20260630_20260728|1|"},
      {"set final detail", finalDetailSql(), 
       "SELECT s.vin, s.stat_date, s.daily_mileage_km, m.vin IS NULL, m.source_id, m.daily_mileage_km,"
       " m.latest_total_mileage_km FROM tmp_z9_restore_staged s LEFT JOIN vehicle_daily_mileage m ON m.vin ="
       " s.vin AND m.stat_date = s.stat_date AND m.protocol = 'JT808' WHERE m.vin IS NULL OR NOT"
       " (m.source_id <=> ? AND ABS(m.daily_mileage_km - s.daily_mileage_km) <= 0.0005 AND"
       " m.latest_total_mileage_km IS NULL) ORDER BY s.vin, s.stat_date LIMIT 1"},
      {"set import detail", importDetailSql(), 
       "SELECT s.vin, s.stat_date, s.daily_mileage_km, c.source_key IS NULL, CASE WHEN NOT (c.protocol ="
       " 'JT808') THEN 'protocol' WHEN NOT (CAST(c.source_ip AS BINARY) <=> CAST(? AS BINARY)) THEN"
       " 'source_ip' WHEN NOT (CAST(c.source_endpoint AS BINARY) <=> CAST(? AS BINARY)) THEN"
       " 'source_endpoint' WHEN NOT (CAST(c.platform_name AS BINARY) <=> CAST(? AS BINARY)) THEN"
       " 'platform_name' WHEN NOT (c.first_total_mileage_km IS NULL) THEN 'first_total_mileage_km' WHEN NOT"
       " (c.latest_total_mileage_km IS NULL) THEN 'latest_total_mileage_km' WHEN NOT (ABS(c.daily_mileage_km"
       " - s.daily_mileage_km) <= 0.0005) THEN 'daily_mileage_km' WHEN NOT (c.sample_count <=> ?) THEN"
       " 'sample_count' WHEN NOT (c.first_event_time <=> s.first_event) THEN 'first_event_time' WHEN NOT"
       " (c.latest_event_time <=> s.latest_event) THEN 'latest_event_time' WHEN NOT (CAST(c.quality_status"
       " AS BINARY) <=> CAST(? AS BINARY)) THEN 'quality_status' WHEN NOT (CAST(c.quality_reason AS BINARY)"
       " <=> CAST(? AS BINARY)) THEN 'quality_reason' WHEN NOT (c.is_selected <=> ?) THEN 'is_selected' END,"
       " c.* FROM tmp_z9_restore_staged s LEFT JOIN vehicle_daily_mileage_source c ON c.vin = s.vin AND"
       " c.stat_date = s.stat_date AND c.source_key = CONCAT('JT808:', s.vin, '@PLATFORM:z9s_excel') WHERE"
       " c.source_key IS NULL OR NOT (c.protocol = 'JT808' AND CAST(c.source_ip AS BINARY) <=> CAST(? AS"
       " BINARY) AND CAST(c.source_endpoint AS BINARY) <=> CAST(? AS BINARY) AND CAST(c.platform_name AS"
       " BINARY) <=> CAST(? AS BINARY) AND c.first_total_mileage_km IS NULL AND c.latest_total_mileage_km IS"
       " NULL AND ABS(c.daily_mileage_km - s.daily_mileage_km) <= 0.0005 AND c.sample_count <=> ? AND"
       " c.first_event_time <=> s.first_event AND c.latest_event_time <=> s.latest_event AND"
       " CAST(c.quality_status AS BINARY) <=> CAST(? AS BINARY) AND CAST(c.quality_reason AS BINARY) <=>"
       " CAST(? AS BINARY) AND c.is_selected <=> ?) ORDER BY s.vin, s.stat_date LIMIT 1"},
      {"set added detail", addedDetailSql(), 
       "SELECT c.vin, c.stat_date, c.source_key FROM tmp_z9_restore_staged s JOIN"
       " vehicle_daily_mileage_source c ON c.vin = s.vin AND c.stat_date = s.stat_date AND c.protocol ="
       " 'JT808' LEFT JOIN tmp_z9_restore_candidate b ON NOT (CAST(c.source_key AS BINARY) ="
       " CONCAT('JT808:', CAST(c.vin AS BINARY), '@PLATFORM:z9s_excel') OR c.source_key = CONCAT('JT808:',"
       " c.vin, '@PLATFORM:z9s_excel')) AND c.vin = b.vin AND c.stat_date = b.stat_date AND"
       " (CAST(c.source_key AS BINARY) = CAST(b.source_key AS BINARY) OR c.source_key = b.source_key) WHERE"
       " b.seq IS NULL AND NOT (CAST(c.source_key AS BINARY) = CONCAT('JT808:', CAST(c.vin AS BINARY),"
       " '@PLATFORM:z9s_excel') OR c.source_key = CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel')) ORDER BY"
       " s.vin, s.stat_date, c.source_key LIMIT 1"},
      {"set gone detail", goneDetailSql(), 
       "SELECT b.vin, b.stat_date, b.source_key FROM tmp_z9_restore_candidate b LEFT JOIN"
       " vehicle_daily_mileage_source c ON c.vin = b.vin AND c.stat_date = b.stat_date AND IF(b.is_import ="
       " 1, (CAST(c.source_key AS BINARY) = CONCAT('JT808:', CAST(c.vin AS BINARY), '@PLATFORM:z9s_excel')"
       " OR c.source_key = CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel')), NOT CAST(c.source_key AS BINARY)"
       " = CONCAT('JT808:', CAST(c.vin AS BINARY), '@PLATFORM:z9s_excel') AND (CAST(c.source_key AS BINARY)"
       " = CAST(b.source_key AS BINARY) OR c.source_key = b.source_key)) AND c.protocol = 'JT808' WHERE"
       " c.source_key IS NULL ORDER BY b.seq LIMIT 1"},
      {"set deselected detail", deselectedDetailSql(), 
       "SELECT b.vin, b.stat_date, b.source_key, c.is_selected FROM tmp_z9_restore_candidate b JOIN"
       " vehicle_daily_mileage_source c ON c.vin = b.vin AND c.stat_date = b.stat_date AND IF(b.is_import ="
       " 1, (CAST(c.source_key AS BINARY) = CONCAT('JT808:', CAST(c.vin AS BINARY), '@PLATFORM:z9s_excel')"
       " OR c.source_key = CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel')), NOT CAST(c.source_key AS BINARY)"
       " = CONCAT('JT808:', CAST(c.vin AS BINARY), '@PLATFORM:z9s_excel') AND (CAST(c.source_key AS BINARY)"
       " = CAST(b.source_key AS BINARY) OR c.source_key = b.source_key)) WHERE b.is_import = 0 AND"
       " b.is_selected <> 0 AND NOT (c.is_selected <=> 0) ORDER BY b.seq LIMIT 1"},
      {"set read back finals", readBackSql(true), 
       "SELECT b.seq, 1, 0, m.* FROM tmp_z9_restore_final b JOIN vehicle_daily_mileage m ON m.vin = b.vin"
       " AND m.stat_date = b.stat_date AND m.protocol = 'JT808' ORDER BY b.seq"},
      {"set read back candidates", readBackSql(false), 
       "SELECT b.seq, b.is_import, COALESCE(b.is_import = 0 AND b.is_selected <> 0, 0), c.* FROM"
       " tmp_z9_restore_candidate b JOIN vehicle_daily_mileage_source c ON c.vin = b.vin AND c.stat_date ="
       " b.stat_date AND IF(b.is_import = 1, (CAST(c.source_key AS BINARY) = CONCAT('JT808:', CAST(c.vin AS"
       " BINARY), '@PLATFORM:z9s_excel') OR c.source_key = CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel')),"
       " NOT CAST(c.source_key AS BINARY) = CONCAT('JT808:', CAST(c.vin AS BINARY), '@PLATFORM:z9s_excel')"
       " AND (CAST(c.source_key AS BINARY) = CAST(b.source_key AS BINARY) OR c.source_key = b.source_key))"
       " ORDER BY b.seq"},
      {"set put back finals", putBackFinalsSql("m.`source_id` = b.`source_id`"), 
       "UPDATE vehicle_daily_mileage m JOIN tmp_z9_restore_final b ON m.vin = b.vin AND m.stat_date ="
       " b.stat_date AND m.protocol = 'JT808' SET m.`source_id` = b.`source_id`"},
      {"set delete created finals", deleteCreatedFinalsSql(), 
       "DELETE m FROM tmp_z9_restore_staged s JOIN vehicle_daily_mileage m ON m.vin = s.vin AND m.stat_date"
       " = s.stat_date AND m.protocol = 'JT808' WHERE s.final_backed_up = 0"},
      {"set put back candidates", putBackCandidatesSql("c.`source_ip` = b.`source_ip`"), 
       "UPDATE vehicle_daily_mileage_source c JOIN tmp_z9_restore_candidate b ON c.vin = b.vin AND"
       " c.stat_date = b.stat_date AND IF(b.is_import = 1, (CAST(c.source_key AS BINARY) = CONCAT('JT808:',"
       " CAST(c.vin AS BINARY), '@PLATFORM:z9s_excel') OR c.source_key = CONCAT('JT808:', c.vin,"
       " '@PLATFORM:z9s_excel')), NOT CAST(c.source_key AS BINARY) = CONCAT('JT808:', CAST(c.vin AS BINARY),"
       " '@PLATFORM:z9s_excel') AND (CAST(c.source_key AS BINARY) = CAST(b.source_key AS BINARY) OR"
       " c.source_key = b.source_key)) SET c.`source_ip` = b.`source_ip` WHERE b.is_import = 1"},
      {"set delete created candidates", deleteCreatedCandidatesSql(), 
       "DELETE c FROM tmp_z9_restore_staged s JOIN vehicle_daily_mileage_source c ON c.vin = s.vin AND"
       " c.stat_date = s.stat_date AND c.protocol = 'JT808' WHERE s.import_backed_up = 0 AND"
       " (CAST(c.source_key AS BINARY) = CONCAT('JT808:', CAST(c.vin AS BINARY), '@PLATFORM:z9s_excel') OR"
       " c.source_key = CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel'))"},
      {"set put back selection", putBackSelectionSql("c.`is_selected` = b.`is_selected`"), 
       "UPDATE vehicle_daily_mileage_source c JOIN tmp_z9_restore_candidate b ON c.vin = b.vin AND"
       " c.stat_date = b.stat_date AND IF(b.is_import = 1, (CAST(c.source_key AS BINARY) = CONCAT('JT808:',"
       " CAST(c.vin AS BINARY), '@PLATFORM:z9s_excel') OR c.source_key = CONCAT('JT808:', c.vin,"
       " '@PLATFORM:z9s_excel')), NOT CAST(c.source_key AS BINARY) = CONCAT('JT808:', CAST(c.vin AS BINARY),"
       " '@PLATFORM:z9s_excel') AND (CAST(c.source_key AS BINARY) = CAST(b.source_key AS BINARY) OR"
       " c.source_key = b.source_key)) SET c.`is_selected` = b.`is_selected` WHERE b.is_import = 0 AND"
       " b.is_selected <> 0"},
      {"set mark import rows", markImportRowsSql(), 
       "UPDATE tmp_z9_restore_candidate SET is_import = (source_key = CONCAT('JT808:', vin,"
       " '@PLATFORM:z9s_excel'))"},

      // The restore by the apply's stamp.
      {"stamp final row", legacyFinalRowSql(), 
       "SELECT m.source_id, m.updated_at FROM vehicle_daily_mileage m WHERE m.vin = ? AND m.stat_date = ?"
       " AND m.protocol = 'JT808'"},
      {"stamp stamps", legacyStampsSql(), 
       "SELECT m.updated_at, COUNT(*) FROM vehicle_daily_mileage m WHERE m.protocol = 'JT808' AND"
       " m.source_id = ? GROUP BY m.updated_at ORDER BY m.updated_at"},
      {"stamp pair count", legacyPairCountSql(), 
       "SELECT COUNT(*) FROM vehicle_daily_mileage m WHERE m.protocol = 'JT808' AND m.source_id = ? AND"
       " m.updated_at = ?"},
      {"stamp first final batch", legacyFinalBatchSql(false, false), 
       "SELECT m.* FROM vehicle_daily_mileage m WHERE m.protocol = 'JT808' AND m.source_id = ? AND"
       " m.updated_at = ? ORDER BY m.vin, m.stat_date LIMIT 500"},
      {"stamp next final batch locked", legacyFinalBatchSql(true, true), 
       "SELECT m.* FROM vehicle_daily_mileage m WHERE m.protocol = 'JT808' AND m.source_id = ? AND"
       " m.updated_at = ? AND (m.vin > ? OR (m.vin = ? AND m.stat_date > ?)) ORDER BY m.vin, m.stat_date"
       " LIMIT 500 FOR UPDATE"},
      {"stamp candidates of 2 pairs", legacyCandidatesSql(2, false), 
       "SELECT c.* FROM vehicle_daily_mileage_source c WHERE c.protocol = 'JT808' AND (c.vin, c.stat_date)"
       " IN ((?, ?), (?, ?)) ORDER BY c.vin, c.stat_date, c.source_key"},
      {"stamp candidates of 2 pairs locked", legacyCandidatesSql(2, true), 
       "SELECT c.* FROM vehicle_daily_mileage_source c WHERE c.protocol = 'JT808' AND (c.vin, c.stat_date)"
       " IN ((?, ?), (?, ?)) ORDER BY c.vin, c.stat_date, c.source_key FOR UPDATE"},
      {"stamp pair of the stamp", legacyPairOfStampSql(), 
       "SELECT COUNT(*) FROM vehicle_daily_mileage m WHERE m.vin = ? AND m.stat_date = ? AND m.protocol ="
       " 'JT808' AND m.source_id = ? AND m.updated_at = ?"},
      {"stamp delete finals", legacyDeleteFinalsHead(), 
       "DELETE FROM vehicle_daily_mileage WHERE protocol = 'JT808' AND source_id = ? AND updated_at = ? AND"
       " (vin, stat_date) IN ("},
      {"stamp delete candidates", legacyDeleteCandidatesHead(), 
       "DELETE FROM vehicle_daily_mileage_source WHERE protocol = 'JT808' AND (vin, stat_date, source_key)"
       " IN ("},
      {"stamp put back finals of 2 rows", legacyFinalPutBack().text(2),
       "INSERT INTO vehicle_daily_mileage (vin, stat_date, protocol, source_id, daily_mileage_km,"
       " latest_total_mileage_km, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?), (?, ?, ?, ?, ?, ?, ?) ON"
       " DUPLICATE KEY UPDATE source_id = VALUES(source_id), daily_mileage_km = VALUES(daily_mileage_km),"
       " latest_total_mileage_km = VALUES(latest_total_mileage_km), updated_at = VALUES(updated_at)"},
      {"stamp put back candidates of 2 rows", legacyCandidatePutBack().text(2),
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
      {"stamp reselect", legacyReselectHead(), 
       "UPDATE vehicle_daily_mileage_source SET is_selected = ? WHERE protocol = 'JT808' AND is_selected = 0"
       " AND (vin, stat_date, source_key) IN ("},
      {"stamp read back finals of 2 pairs", legacyVerifyFinalsSql(2), 
       "SELECT m.* FROM vehicle_daily_mileage m WHERE m.protocol = 'JT808' AND (m.vin, m.stat_date) IN ((?,"
       " ?), (?, ?))"},
      {"stamp read back candidates of 2 pairs", legacyVerifyCandidatesSql(2), 
       "SELECT c.* FROM vehicle_daily_mileage_source c WHERE c.protocol = 'JT808' AND (c.vin, c.stat_date)"
       " IN ((?, ?), (?, ?))"},
  });
}

}  // namespace
