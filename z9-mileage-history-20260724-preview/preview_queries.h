#pragma once
// What the preview asks the server: per staged pair, or per vehicle, what
// the apply would change, worked out by the server from the stage table and
// the rows the apply meets. Kilometres stay the server's DECIMAL text;
// differences and totals are computed in SQL.
//
// A pair changes when its final row (of the import's protocol) is missing
// ("new"), has another source_id (NULL as 0) or mileage further than the
// apply's tolerance from the staged one ("changed"), or else when another
// source's candidate that the apply's deselect clears is selected
// ("reselected"); otherwise it is "unchanged". What the apply rewrites on
// every pair regardless (updated_at, the final row's total, its own
// candidate row) is no change.
//
// Each statement names the TEMPORARY stage table once: MySQL 8.0 refuses a
// second reference in one statement ("Can't reopen table").

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum class PreviewGrouping {
  day,      // one line per staged pair that changes, by vin and stat_date
  vehicle,  // one line per staged vehicle, largest absolute difference first
};

struct PreviewQuery {
  std::vector<std::string_view> header;  // the CSV's column names, one per result column
  std::string sql;
  // How many "?" the statement holds; each takes z9::z9SourceID.
  std::size_t sourceIdParams = 0;
};

// The statement and header of `grouping`.
//
// day: vin, plate, stat_date, change, final_km_before, source_id_before,
// import_km, difference_km (import minus before), deselected_sources (the
// source keys of the candidates the apply deselects, in key order, joined by ";");
// NULL where the pair has no such value. Sorted by vin, stat_date; pairs
// that do not change are left out. Needs group_concat_max_len large enough
// for the longest list.
//
// vehicle: vin, plate, the days of each kind (days_new, days_changed,
// days_reselected, days_unchanged), km_before (a missing final row counts
// 0), km_after, difference_km, difference_percent (of km_before, two
// decimals; NULL when km_before is 0), and, among the days with a final row,
// the one whose difference_km (as the day grouping has it) is largest in
// absolute value, the earliest of equals: largest_daily_difference_km,
// largest_difference_date (NULL when no day has a final row). Sorted by the
// absolute difference_km, largest first, then by vin.
[[nodiscard]] PreviewQuery previewQuery(PreviewGrouping grouping);
