#include "preview_queries.h"

#include <fmt/format.h>

namespace {

struct OutputColumn {
  std::string_view name;
  std::string expression;
};

// The stage table, alias s, with the final row of each pair, alias m, as the
// apply's final upsert meets it.
constexpr std::string_view stagedWithFinal =
    "FROM tmp_z9_mileage_import s"
    " LEFT JOIN vehicle_daily_mileage m"
    " ON m.vin = s.vin AND m.stat_date = s.stat_date AND m.protocol = 'JT808'";

std::string deselectedOfPair() {
  return fmt::format(
      "FROM vehicle_daily_mileage_source c"
      " WHERE c.vin = s.vin AND c.stat_date = s.stat_date AND {}",
      deselectedCandidateFilter);
}

// The pair's kind of change; binds z9SourceID once. The tolerance is the
// apply's verification's: a final row within it already holds the import.
std::string changeKind() {
  return fmt::format(
      "CASE WHEN m.vin IS NULL THEN 'new'"
      " WHEN COALESCE(m.source_id, 0) <> ?"
      " OR ABS(m.daily_mileage_km - s.daily_mileage_km) > 0.0005 THEN 'changed'"
      " WHEN EXISTS (SELECT 1 {}) THEN 'reselected'"
      " ELSE 'unchanged' END",
      deselectedOfPair());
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

PreviewQuery byDay() {
  const std::vector<OutputColumn> columns = {
      {"vin", "s.vin"},
      {"plate", "s.plate"},
      {"stat_date", "s.stat_date"},
      {"change", changeKind()},
      {"final_km_before", "m.daily_mileage_km"},
      {"source_id_before", "m.source_id"},
      {"import_km", "s.daily_mileage_km"},
      {"difference_km", "s.daily_mileage_km - m.daily_mileage_km"},
      {"deselected_sources",
       fmt::format("(SELECT GROUP_CONCAT(c.source_key ORDER BY c.source_key SEPARATOR ';') {})",
                   deselectedOfPair())},
  };
  // Sorted as the stage's primary key runs, so the server streams the pairs
  // in key order without sorting them.
  return PreviewQuery{
      .header = names(columns),
      .sql = fmt::format("SELECT {} {} WHERE {} <> 'unchanged' ORDER BY s.vin, s.stat_date",
                         selectList(columns), stagedWithFinal, changeKind()),
      .sourceIdParams = 2,
  };
}

PreviewQuery byVehicle() {
  // One row per staged pair: its final kilometres (NULL when missing) and
  // the import's, its kind of change, and its place in the vehicle by
  // absolute difference, pairs with a final row first.
  const std::string pairs = fmt::format(
      "SELECT s.vin, s.plate, s.stat_date, s.daily_mileage_km AS import_km,"
      " m.daily_mileage_km AS final_km, COALESCE(m.daily_mileage_km, 0) AS before_km,"
      " {} AS change_kind,"
      " ROW_NUMBER() OVER (PARTITION BY s.vin ORDER BY m.vin IS NULL,"
      " ABS(s.daily_mileage_km - m.daily_mileage_km) DESC, s.stat_date) AS place"
      " {}",
      changeKind(), stagedWithFinal);
  const std::string difference = "SUM(p.import_km) - SUM(p.before_km)";
  const std::vector<OutputColumn> columns = {
      {"vin", "p.vin"},
      {"plate", "p.plate"},
      {"days_new", "SUM(p.change_kind = 'new')"},
      {"days_changed", "SUM(p.change_kind = 'changed')"},
      {"days_reselected", "SUM(p.change_kind = 'reselected')"},
      {"days_unchanged", "SUM(p.change_kind = 'unchanged')"},
      {"km_before", "SUM(p.before_km)"},
      {"km_after", "SUM(p.import_km)"},
      {"difference_km", difference},
      {"difference_percent",
       fmt::format("CASE WHEN SUM(p.before_km) = 0 THEN NULL"
                   " ELSE ROUND(({}) * 100 / SUM(p.before_km), 2) END",
                   difference)},
      {"largest_daily_difference_km", "MAX(CASE WHEN p.place = 1 THEN p.import_km - p.final_km END)"},
      {"largest_difference_date", "MAX(CASE WHEN p.place = 1 AND p.final_km IS NOT NULL THEN p.stat_date END)"},
  };
  return PreviewQuery{
      .header = names(columns),
      .sql = fmt::format("SELECT {} FROM ({}) p GROUP BY p.vin, p.plate ORDER BY ABS({}) DESC, p.vin",
                         selectList(columns), pairs, difference),
      .sourceIdParams = 1,
  };
}

}  // namespace

PreviewQuery previewQuery(PreviewGrouping grouping) {
  return grouping == PreviewGrouping::day ? byDay() : byVehicle();
}
