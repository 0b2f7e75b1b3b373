#include "preview_queries.h"

#include <fmt/format.h>

#include "facts/apply_writes.h"

namespace {

struct OutputColumn {
  std::string_view name;
  std::string expression;
};

// The stage table, alias s, with the final row of each pair, alias m, as the
// apply's final upsert meets it. The statements scan the stage in its
// primary key's order and group as they go: a derived table or a window
// over the pairs would cost the server a copy and a sort of them all.
const std::string& stagedWithFinal() {
  static const std::string text = applyWrites::statementText(
      "FROM {stage} s"
      " LEFT JOIN {finalTable} m"
      " ON m.vin = s.vin AND m.stat_date = s.stat_date AND m.protocol = {protocol}");
  return text;
}

// The candidates of the pair (s.vin, s.stat_date), alias c, that the apply
// deselects: its deselect's own filter.
std::string deselectedOfPair() {
  return fmt::format("c.vin = s.vin AND c.stat_date = s.stat_date AND {}", applyWrites::deselectedFilter);
}

// Whether a stored mileage lies beyond the tolerance of the apply's
// verification, within which the row already holds the import.
std::string kmDiffers(std::string_view finalKm, std::string_view importKm) {
  return fmt::format("ABS({} - {}) > {}", finalKm, importKm, applyWrites::mileageTolerance);
}

// Whether an existing final row's source is another than the import's
// (NULL as 0). Binds z9SourceID once.
std::string sourceDiffers(std::string_view sourceId) { return fmt::format("COALESCE({}, 0) <> ?", sourceId); }

// The conditions on one joined pair of s and m, for the statements that sum
// over a vehicle's pairs.
struct PairConditions {
  std::string changed = fmt::format("m.vin IS NOT NULL AND {}", kmDiffers("m.daily_mileage_km", "s.daily_mileage_km"));
  std::string sameKm =
      fmt::format("m.vin IS NOT NULL AND NOT ({})", kmDiffers("m.daily_mileage_km", "s.daily_mileage_km"));
  std::string deselects =
      fmt::format("EXISTS (SELECT 1 FROM {} c WHERE {})", applyWrites::candidateTable, deselectedOfPair());
  std::string sourceOnly = fmt::format("{} AND {}", sameKm, sourceDiffers("m.source_id"));
  std::string reselected = fmt::format("{} AND NOT ({}) AND {}", sameKm, sourceDiffers("m.source_id"), deselects);
  std::string unchanged =
      fmt::format("{} AND NOT ({}) AND NOT {}", sameKm, sourceDiffers("m.source_id"), deselects);
  // A changing pair above the daily bound: the bound is asked first, so the
  // candidates are looked up only for the few pairs above it.
  std::string aboveDailyBound =
      fmt::format("s.daily_mileage_km > ? AND (m.vin IS NULL OR {} OR {} OR {})",
                  kmDiffers("m.daily_mileage_km", "s.daily_mileage_km"), sourceDiffers("m.source_id"), deselects);
  // The move of the pairs that have a final row: NULL when none has.
  std::string existingDifference = "SUM(s.daily_mileage_km - m.daily_mileage_km)";
  std::string before = "SUM(COALESCE(m.daily_mileage_km, 0))";
  std::string after = "SUM(s.daily_mileage_km)";
  std::string difference = fmt::format("SUM(s.daily_mileage_km) - {}", before);
};

std::vector<std::string_view> names(const std::vector<OutputColumn>& columns) {
  std::vector<std::string_view> header;
  for (const OutputColumn& column : columns) header.push_back(column.name);
  return header;
}

// `change` is a reserved word: every alias is quoted.
std::string selectList(const std::vector<OutputColumn>& columns) {
  std::string list;
  for (const OutputColumn& column : columns) {
    if (!list.empty()) list += ", ";
    list += fmt::format("{} AS `{}`", column.expression, column.name);
  }
  return list;
}

// One group per staged pair: the pair's own columns, one value in the
// group, are read through MAX; the deselected candidates joined to it are
// counted and listed.
PreviewQuery byDay() {
  const std::string kind = fmt::format(
      "CASE WHEN MAX(m.vin) IS NULL THEN 'new'"
      " WHEN {} THEN 'changed'"
      " WHEN {} THEN 'source_only'"
      " WHEN COUNT(c.vin) > 0 THEN 'reselected'"
      " ELSE 'unchanged' END",
      kmDiffers("MAX(m.daily_mileage_km)", "MAX(s.daily_mileage_km)"), sourceDiffers("MAX(m.source_id)"));
  const std::vector<OutputColumn> columns = {
      {"vin", "s.vin"},
      {"plate", "MAX(s.plate)"},
      {"stat_date", "s.stat_date"},
      {"change", kind},
      {"final_km_before", "MAX(m.daily_mileage_km)"},
      {"source_id_before", "MAX(m.source_id)"},
      {"import_km", "MAX(s.daily_mileage_km)"},
      {"difference_km", "MAX(s.daily_mileage_km) - MAX(m.daily_mileage_km)"},
      {"deselected_sources", "GROUP_CONCAT(c.source_key ORDER BY c.source_key SEPARATOR ';')"},
      {"flags", "CASE WHEN MAX(s.daily_mileage_km) > ? THEN 'above_daily_bound' END"},
  };
  return PreviewQuery{
      .header = names(columns),
      .sql = fmt::format("SELECT {} {} LEFT JOIN {} c ON {}"
                         " GROUP BY s.vin, s.stat_date HAVING {} <> 'unchanged'"
                         " ORDER BY s.vin, s.stat_date",
                         selectList(columns), stagedWithFinal(), applyWrites::candidateTable, deselectedOfPair(),
                         kind),
      .params = {PreviewParam::sourceId, PreviewParam::dailyBoundKm, PreviewParam::sourceId},
  };
}

// One group per staged vehicle. Whether another source loses its selection
// is asked only of the days whose final row would not change otherwise.
PreviewQuery byVehicle() {
  const PairConditions pair;
  // The largest absolute difference of the days with a final row, the
  // earliest of equals, in one pass: the greatest of texts that begin with
  // the absolute difference, left-padded (one scale for all, so they sort
  // as numbers), then the date inverted, then what is read back (from
  // character 38: the date, then the signed difference).
  const std::string largest =
      "MAX(CONCAT(LPAD(CAST(ABS(s.daily_mileage_km - m.daily_mileage_km) AS CHAR), 30, '0'),"
      " LPAD(DATEDIFF('9999-12-31', s.stat_date), 7, '0'), s.stat_date,"
      " CAST(s.daily_mileage_km - m.daily_mileage_km AS CHAR)))";
  const std::vector<OutputColumn> columns = {
      {"vin", "s.vin"},
      {"plate", "MAX(s.plate)"},
      {"days_new", "SUM(m.vin IS NULL)"},
      {"days_changed", fmt::format("SUM({})", pair.changed)},
      {"days_reselected", fmt::format("SUM({})", pair.reselected)},
      {"days_unchanged", fmt::format("SUM({})", pair.unchanged)},
      {"km_before", pair.before},
      {"km_after", pair.after},
      {"difference_km", pair.difference},
      {"difference_percent",
       fmt::format("CASE WHEN {0} = 0 THEN NULL ELSE ROUND(({1}) * 100 / {0}, 2) END", pair.before,
                   pair.difference)},
      {"largest_daily_difference_km", fmt::format("SUBSTRING({}, 48)", largest)},
      {"largest_difference_date", fmt::format("SUBSTRING({}, 38, 10)", largest)},
      {"days_source_only", fmt::format("SUM({})", pair.sourceOnly)},
      {"flags", fmt::format("NULLIF(CONCAT_WS(';',"
                            " CASE WHEN SUM({}) > 0 THEN 'above_daily_bound' END,"
                            " CASE WHEN ABS({}) > ? THEN 'total_moved' END), '')",
                            pair.aboveDailyBound, pair.existingDifference)},
  };
  return PreviewQuery{
      .header = names(columns),
      .sql = fmt::format("SELECT {} {} GROUP BY s.vin ORDER BY ABS({}) DESC, s.vin", selectList(columns),
                         stagedWithFinal(), pair.difference),
      .params = {PreviewParam::sourceId, PreviewParam::sourceId, PreviewParam::sourceId, PreviewParam::dailyBoundKm,
                 PreviewParam::sourceId, PreviewParam::vehicleBoundKm},
  };
}

// The vehicles' sums, each vehicle one group as in the vehicle grouping,
// then summed over them: one row, whatever the fleet.
PreviewQuery summary() {
  const PairConditions pair;
  const std::vector<OutputColumn> perVehicle = {
      {"days_new", "SUM(m.vin IS NULL)"},
      {"days_changed", fmt::format("SUM({})", pair.changed)},
      {"days_source_only", fmt::format("SUM({})", pair.sourceOnly)},
      {"days_reselected", fmt::format("SUM({})", pair.reselected)},
      {"days_unchanged", fmt::format("SUM({})", pair.unchanged)},
      {"km_before", pair.before},
      {"km_after", pair.after},
      {"days_above_daily_bound", fmt::format("SUM({})", pair.aboveDailyBound)},
      {"existing_difference_km", pair.existingDifference},
  };
  const std::string moved = "ABS(v.existing_difference_km) > ?";
  struct KindColumns {
    std::string_view days, vehicles;
  };
  static constexpr KindColumns kinds[] = {{"days_new", "vehicles_new"},
                                          {"days_changed", "vehicles_changed"},
                                          {"days_source_only", "vehicles_source_only"},
                                          {"days_reselected", "vehicles_reselected"},
                                          {"days_unchanged", "vehicles_unchanged"}};
  std::vector<OutputColumn> columns = {{"vehicles", "COUNT(*)"}};
  for (const KindColumns& kind : kinds) {
    columns.push_back({kind.days, fmt::format("COALESCE(SUM(v.{}), 0)", kind.days)});
    columns.push_back({kind.vehicles, fmt::format("COALESCE(SUM(v.{} > 0), 0)", kind.days)});
  }
  columns.insert(columns.end(), {
      {"km_before", "COALESCE(SUM(v.km_before), 0)"},
      {"km_after", "COALESCE(SUM(v.km_after), 0)"},
      {"difference_km", "COALESCE(SUM(v.km_after) - SUM(v.km_before), 0)"},
      {"days_above_daily_bound", "COALESCE(SUM(v.days_above_daily_bound), 0)"},
      {"vehicles_above_daily_bound", "COALESCE(SUM(v.days_above_daily_bound > 0), 0)"},
      {"vehicles_total_moved", fmt::format("COALESCE(SUM({}), 0)", moved)},
      {"vehicles_flagged", fmt::format("COALESCE(SUM(v.days_above_daily_bound > 0 OR {}), 0)", moved)},
  });
  return PreviewQuery{
      .header = names(columns),
      .sql = fmt::format("SELECT {} FROM (SELECT {} {} GROUP BY s.vin) v", selectList(columns),
                         selectList(perVehicle), stagedWithFinal()),
      // The outer list's two, then the inner one's in its order.
      .params = {PreviewParam::vehicleBoundKm, PreviewParam::vehicleBoundKm, PreviewParam::sourceId,
                 PreviewParam::sourceId, PreviewParam::sourceId, PreviewParam::dailyBoundKm,
                 PreviewParam::sourceId},
  };
}

PreviewQuery chartDays() {
  const PairConditions pair;
  const std::vector<OutputColumn> columns = {
      {"stat_date", "s.stat_date"},
      {"km_before", pair.before},
      {"km_after", pair.after},
  };
  return PreviewQuery{
      .header = names(columns),
      .sql = fmt::format("SELECT {} {} GROUP BY s.stat_date ORDER BY s.stat_date", selectList(columns),
                         stagedWithFinal()),
      .params = {},
  };
}

PreviewQuery chartVehicles() {
  const PairConditions pair;
  const std::vector<OutputColumn> columns = {
      {"vin", "s.vin"},
      {"plate", "MAX(s.plate)"},
      {"km_before", pair.before},
      {"km_after", pair.after},
      {"difference_km", pair.difference},
  };
  return PreviewQuery{
      .header = names(columns),
      .sql = fmt::format("SELECT {} {} GROUP BY s.vin ORDER BY ABS({}) DESC, s.vin LIMIT 20", selectList(columns),
                         stagedWithFinal(), pair.difference),
      .params = {},
  };
}

}  // namespace

PreviewQuery previewQuery(PreviewStatement statement) {
  switch (statement) {
    case PreviewStatement::day: return byDay();
    case PreviewStatement::vehicle: return byVehicle();
    case PreviewStatement::summary: return summary();
    case PreviewStatement::chartDays: return chartDays();
    case PreviewStatement::chartVehicles: return chartVehicles();
  }
  return byDay();
}
