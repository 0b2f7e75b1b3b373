// The statements of the restore from a backup set.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "set_checks.h"
#include "set_tables.h"
#include "set_writes.h"
#include "statement_case.h"

namespace {

// The texts of text parameters, each followed by "|".
std::string paramTexts(const std::vector<Param>& params) {
  std::string texts;
  for (const Param& param : params) texts.append(param.text()).append("|");
  return texts;
}

// A final table with one column of each kind the insert may leave.
RestoreTable finalWithExtras() {
  RestoreTable table;
  const auto add = [&](std::string name, auto&& describe) {
    ColumnDefinition definition;
    definition.name = name;
    describe(definition);
    table.shape.names.push_back(std::move(name));
    table.definitions.push_back(std::move(definition));
  };
  const auto plain = [](ColumnDefinition&) {};
  add("id", [](ColumnDefinition& d) { d.autoIncrement = true, d.nullable = false; });
  for (const char* name : {"vin", "stat_date", "protocol", "source_id", "daily_mileage_km",
                           "latest_total_mileage_km", "updated_at"}) {
    add(name, plain);
  }
  add("z_note", plain);  // nullable, no default: NULL
  add("z_count", [](ColumnDefinition& d) { d.nullable = false, d.columnDefault = "3"; });
  add("z_label", [](ColumnDefinition& d) { d.columnDefault = "'ab'"; });  // MariaDB's text literal
  add("z_required", [](ColumnDefinition& d) { d.nullable = false; });     // no default
  add("z_seen", [](ColumnDefinition& d) { d.columnDefault = "current_timestamp()"; });  // MariaDB's expression
  add("z_made", [](ColumnDefinition& d) { d.columnDefault = "CURRENT_TIMESTAMP", d.expressionDefault = true; });
  add("z_touched", [](ColumnDefinition& d) { d.onUpdate = true; });
  add("z_tenths", [](ColumnDefinition& d) { d.generated = true; });
  return table;
}

// What a created row is compared in: only columns whose value the
// restore can know from the table's definition.
TEST(SetRestoreStatements, CreatedRowsCompareConstantDefaultsOnly) {
  const RestoreTable table = finalWithExtras();
  std::vector<std::string> compared;
  for (std::size_t at : insertDefaults(table, finalInserted())) compared.push_back(table.name(at));
  EXPECT_EQ(compared, (std::vector<std::string>{"z_note", "z_count", "z_label"}));
}

TEST(SetRestoreStatements, AreSentAsPinned) {
  const RestoreTable extras = finalWithExtras();
  const std::vector<std::size_t> defaults = insertDefaults(extras, finalInserted());
  const ReferencingKey note{.schema = "fleet",
                            .table = "vehicle_daily_mileage_note",
                            .name = "fk_note_final",
                            .referencedTable = "vehicle_daily_mileage",
                            .columns = {{"final_id", "id"}}};
  const ReferencingKey review{.schema = "fleet",
                              .table = "candidate_review",
                              .name = "fk_review",
                              .referencedTable = "vehicle_daily_mileage_source",
                              .columns = {{"vin", "vin"}, {"day", "stat_date"}}};
  expectSentAsPinned({
      {"set created final row unlike its defaults", createdDetailSql(true, extras, {defaults[0]}),
       "SELECT s.vin, s.stat_date, NULL,"
       " CASE WHEN NOT (CAST(m.`z_note` AS BINARY) <=> CAST(DEFAULT(m.`z_note`) AS BINARY)) THEN 'z_note' END,"
       " CASE WHEN NOT (CAST(m.`z_note` AS BINARY) <=> CAST(DEFAULT(m.`z_note`) AS BINARY))"
       " THEN CAST(m.`z_note` AS CHAR) END,"
       " CASE WHEN NOT (CAST(m.`z_note` AS BINARY) <=> CAST(DEFAULT(m.`z_note`) AS BINARY))"
       " THEN CAST(DEFAULT(m.`z_note`) AS CHAR) END"
       " FROM tmp_z9_restore_staged s JOIN vehicle_daily_mileage m"
       " ON m.vin = s.vin AND m.stat_date = s.stat_date AND m.protocol = 'JT808'"
       " WHERE s.final_backed_up = 0 AND NOT (CAST(m.`z_note` AS BINARY) <=> CAST(DEFAULT(m.`z_note`) AS BINARY))"
       " ORDER BY s.vin, s.stat_date LIMIT 1"},
      {"set created final row referenced", referencedDetailSql(note),
       "SELECT s.vin, s.stat_date, NULL FROM tmp_z9_restore_staged s JOIN vehicle_daily_mileage m"
       " ON m.vin = s.vin AND m.stat_date = s.stat_date AND m.protocol = 'JT808'"
       " WHERE s.final_backed_up = 0 AND EXISTS (SELECT 1 FROM `fleet`.`vehicle_daily_mileage_note` x"
       " WHERE x.`final_id` = m.`id`) ORDER BY s.vin, s.stat_date LIMIT 1"},
      {"set created candidate row referenced", referencedDetailSql(review),
       "SELECT s.vin, s.stat_date, c.source_key FROM tmp_z9_restore_staged s JOIN vehicle_daily_mileage_source c"
       " ON c.vin = s.vin AND c.stat_date = s.stat_date AND c.protocol = 'JT808'"
       " WHERE s.import_backed_up = 0 AND (CAST(c.source_key AS BINARY) = CONCAT('JT808:', CAST(c.vin AS BINARY),"
       " '@PLATFORM:z9s_excel') OR c.source_key = CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel'))"
       " AND EXISTS (SELECT 1 FROM `fleet`.`candidate_review` x WHERE x.`vin` = c.`vin` AND x.`day` = c.`stat_date`)"
       " ORDER BY s.vin, s.stat_date LIMIT 1"},
  });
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

  });
}

}  // namespace
