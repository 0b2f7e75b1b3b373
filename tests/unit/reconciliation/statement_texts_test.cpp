// The full text of every statement that names the import's rows, as the
// programs send it: the apply's, the inspection's, the backups', the stage's,
// the preview's and the restore's. The server sees these bytes; any change
// to one is a change of behaviour, made here on purpose or not at all.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "legacy_apply_identity.h"
#include "legacy_restore_transaction.h"
#include "preview_queries.h"
#include "facts/apply_writes.h"
#include "backupset/backup_writer.h"
#include "reconciliation/inspection.h"
#include "set_checks.h"
#include "set_tables.h"
#include "set_writes.h"
#include "staging/staging.h"

namespace {

// One row of the table below: a label, the statement as the program's own code yields it, and the
// bytes it has to equal. Rows are brace-initialised by position, so the order of the three fields
// matters to every entry. With the pinned literal second and the built statement third, a row
// could still compile, but its view would then point into a temporary string that is gone once the
// vector has been built. Only the built text is owned here; the other two fields view string
// literals, which live as long as the program.
struct StatementCase {
  // Printed when the row fails and otherwise unused, so a wrong label fails nothing but misleads
  // whoever reads the failure. The rest of a label tells the arguments where the text depends on
  // them: "of 2 rows" stands for stageInsertSql(2), and "locked" for a true flag that adds FOR
  // UPDATE. The "next" batch of the stamp group resumes after a known pair, so it has five
  // placeholders where the "first" has two: source id, stamp, then the last vin twice and its
  // date. Keep labels distinct, or two failures cannot be told apart.
  std::string_view name;
  // Some builders take sample arguments, and the pinned text holds for those alone. Two rows or
  // pairs are the fewest that show the comma between groups: stageInsertSql(2) yields
  // (?,?,?,?),(?,?,?,?), eight placeholders for four columns. The put-back builders get a single
  // assignment, which lands after SET unchanged. The three legacy heads end in "IN (" and are no
  // complete statements until a list and the closing bracket follow. A string_view does not turn
  // into a std::string by itself, which is why view constants need the explicit std::string(...)
  // around them.
  std::string sent;
  // Some numbers inside these texts hang together and must change as one. The preview by vehicle
  // packs each day's difference into one string: the absolute value padded to 30 characters, a day
  // count padded to 7, the date in 10, then the signed difference. MAX over these strings finds
  // the largest difference, and since the day count shrinks as dates grow, a tie goes to the
  // earliest day. 30 + 7 = 37, so the date is read from position 38 for 10 characters; 37 + 10 =
  // 47, so the signed value starts at 48.
  std::string_view text;
};

// The texts of text parameters, each followed by "|".
std::string paramTexts(const std::vector<Param>& params) {
  // Filled in the order of params, so the result pins the sequence as well as the values. A swap
  // of two entries shows up only where their texts differ: the first two pinned ones are both
  // manual-z9s-excel and could trade places unseen, while a swap of "1" and "OK" would fail. An
  // empty vector gives an empty string, which cannot equal the pinned text.
  std::string texts;
  // The bar closes each text instead of standing between two, so an empty last text still leaves a
  // trace: "a" and "" give "a||", while "a" alone gives "a|". Without it, "1" followed by "OK"
  // would read the same as a single "1OK". The parts can be told apart only while no text holds a
  // bar itself, and the pinned ones hold none. Nothing but text() enters the string, so whatever
  // else a parameter carries is not pinned here.
  for (const Param& param : params) texts.append(param.text()).append("|");
  // As long as no text holds a bar, the number of bars is the number of parameters. For
  // importAsWrittenParams() that is seven, one for each question mark of the candidate summary, in
  // this order: source_ip, source_endpoint, platform_name, sample_count, quality_status,
  // quality_reason, is_selected. The import detail makes the same comparisons twice, in its CASE
  // to name the first column that differs and in its WHERE to pick the row, so it has fourteen
  // placeholders. A column added to the comparison with a placeholder needs its value at the
  // matching place in this list.
  return texts;
}

// Needs no database: it compares text only, so it shows neither that the server accepts a
// statement nor which rows it touches. One rule runs through many of the texts. The stage keeps
// kilometres to three decimals, and two values count as equal up to 0.0005, half of the last
// place: 12.345 against 12.345 matches, against 12.346 it is 0.001 off and counts as changed.
// Matches are counted with <= and changes with >, so a value exactly at the limit is never both.
// With different limits, the preview, the apply's checks and the restore could disagree about the
// same day.
TEST(StatementTexts, AreSentAsPinned) {
  // Adjacent literals are joined with nothing between them, so each break needs its blank at the
  // end of one piece or the start of the next. The rows of the set restore depend on each other:
  // markImportRowsSql() sets is_import to 1 or 0, and the joins choose their key comparison by it,
  // so the mark has to come first. The writes then divide the candidates: backed-up import rows
  // are updated, import rows with import_backed_up = 0 are deleted, and rows of other sources get
  // their selection back only where the backup had them selected.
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

      // The stage.
      {"stage drop", dropStageSql(), 
       "DROP TEMPORARY TABLE IF EXISTS tmp_z9_mileage_import"},
      {"stage create", createStageSql(), 
       "CREATE TEMPORARY TABLE tmp_z9_mileage_import (vin varchar(32) NOT NULL, plate varchar(32) NOT NULL,"
       " stat_date date NOT NULL, daily_mileage_km decimal(18,3) NOT NULL, PRIMARY KEY (vin, stat_date), KEY"
       " idx_tmp_plate (plate), KEY idx_tmp_date (stat_date)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4"
       " COLLATE=utf8mb4_0900_ai_ci"},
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
      {"restore source key of s.vin", applyWrites::sourceKeySql("s.vin"),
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
      {"stamp reselect", legacyReselectHead(), 
       "UPDATE vehicle_daily_mileage_source SET is_selected = ? WHERE protocol = 'JT808' AND is_selected = 0"
       " AND (vin, stat_date, source_key) IN ("},
      {"stamp read back finals of 2 pairs", legacyVerifyFinalsSql(2), 
       "SELECT m.* FROM vehicle_daily_mileage m WHERE m.protocol = 'JT808' AND (m.vin, m.stat_date) IN ((?,"
       " ?), (?, ?))"},
      {"stamp read back candidates of 2 pairs", legacyVerifyCandidatesSql(2), 
       "SELECT c.* FROM vehicle_daily_mileage_source c WHERE c.protocol = 'JT808' AND (c.vin, c.stat_date)"
       " IN ((?, ?), (?, ?))"},
  };
  // Compares length and bytes, so a blank, a backtick or the case of a letter counts. EXPECT lets
  // the loop go on after a mismatch, which matters because texts share pieces: a change to the
  // source key expression shows up in apply, preview and restore rows, and one run lists them all.
  // Where a statement is pinned both plain and locked, as the final summary is, the two differ
  // only in the trailing FOR UPDATE. If just one of them fails, look at how the flag is handled
  // rather than at the body. The reference spares a copy of each long string.
  for (const StatementCase& c : cases) EXPECT_EQ(c.sent, c.text) << c.name;
}

}  // namespace
