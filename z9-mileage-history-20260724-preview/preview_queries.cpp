#include "preview_queries.h"

#include <fmt/format.h>

#include "facts/apply_writes.h"

namespace {

struct OutputColumn {
  std::string_view name;
  std::string expression;
};

// The stage table, alias s, with the final row of each pair, alias m, as the
// apply's final upsert meets it. Both statements scan the stage in its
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

// Whether an existing final row would change: another source (NULL as 0)
// or a value beyond the tolerance of the apply's verification, within which
// the row already holds the import. Binds z9SourceID once.
std::string finalDiffers(std::string_view sourceId, std::string_view finalKm, std::string_view importKm) {
  return fmt::format("(COALESCE({}, 0) <> ? OR ABS({} - {}) > {})", sourceId, finalKm, importKm,
                     applyWrites::mileageTolerance);
}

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
      " WHEN COUNT(c.vin) > 0 THEN 'reselected'"
      " ELSE 'unchanged' END",
      finalDiffers("MAX(m.source_id)", "MAX(m.daily_mileage_km)", "MAX(s.daily_mileage_km)"));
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
  };
  return PreviewQuery{
      .header = names(columns),
      .sql = fmt::format("SELECT {} {} LEFT JOIN {} c ON {}"
                         " GROUP BY s.vin, s.stat_date HAVING {} <> 'unchanged'"
                         " ORDER BY s.vin, s.stat_date",
                         selectList(columns), stagedWithFinal(), applyWrites::candidateTable, deselectedOfPair(),
                         kind),
      .sourceIdParams = 2,
  };
}

// One group per staged vehicle. Whether another source loses its selection
// is asked only of the days whose final row would not change otherwise.
PreviewQuery byVehicle() {
  const std::string differs = finalDiffers("m.source_id", "m.daily_mileage_km", "s.daily_mileage_km");
  const std::string deselected =
      fmt::format("EXISTS (SELECT 1 FROM {} c WHERE {})", applyWrites::candidateTable, deselectedOfPair());
  const std::string before = "SUM(COALESCE(m.daily_mileage_km, 0))";
  const std::string difference = fmt::format("SUM(s.daily_mileage_km) - {}", before);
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
      {"days_changed", fmt::format("SUM(m.vin IS NOT NULL AND {})", differs)},
      {"days_reselected", fmt::format("SUM(m.vin IS NOT NULL AND NOT {} AND {})", differs, deselected)},
      {"days_unchanged", fmt::format("SUM(m.vin IS NOT NULL AND NOT {} AND NOT {})", differs, deselected)},
      {"km_before", before},
      {"km_after", "SUM(s.daily_mileage_km)"},
      {"difference_km", difference},
      {"difference_percent",
       fmt::format("CASE WHEN {0} = 0 THEN NULL ELSE ROUND(({1}) * 100 / {0}, 2) END", before, difference)},
      {"largest_daily_difference_km", fmt::format("SUBSTRING({}, 48)", largest)},
      {"largest_difference_date", fmt::format("SUBSTRING({}, 38, 10)", largest)},
  };
  return PreviewQuery{
      .header = names(columns),
      .sql = fmt::format("SELECT {} {} GROUP BY s.vin ORDER BY ABS({}) DESC, s.vin", selectList(columns),
                         stagedWithFinal(), difference),
      .sourceIdParams = 3,
  };
}

}  // namespace

PreviewQuery previewQuery(PreviewGrouping grouping) {
  return grouping == PreviewGrouping::day ? byDay() : byVehicle();
}
