#pragma once
// What the preview asks the server: per staged pair, per vehicle, in one
// summary row, or as the chart's two bounded series, what the apply would
// change, worked out by the server from the stage table and the rows the
// apply meets. Kilometres stay the server's DECIMAL text; differences and
// totals are computed in SQL.
//
// A pair changes when its final row (of the import's protocol) is missing
// ("new"), has mileage further than the apply's tolerance from the staged
// one ("changed"), holds the staged mileage under another source_id (NULL
// as 0: "source_only"), or else when another source's candidate that the
// apply's deselect clears is selected ("reselected"); otherwise it is
// "unchanged". What the apply rewrites on every pair regardless
// (updated_at, the final row's total, its own candidate row) is no change.
//
// Flags: a pair that changes is "above_daily_bound" when its staged
// kilometres exceed the daily bound. A vehicle is "above_daily_bound" when
// one of its changing pairs is, and "total_moved" when, over its pairs that
// already have a final row, the staged total differs from the stored one
// by more than the vehicle bound either way (new days are no move).
//
// Each statement names the TEMPORARY stage table once: MySQL 8.0 refuses a
// second reference in one statement ("Can't reopen table").

#include <string>
#include <string_view>
#include <vector>

// The statements, each streamed as it arrives or read whole when bounded.
enum class PreviewStatement {
  day,            // one row per staged pair that changes, by vin and stat_date
  vehicle,        // one row per staged vehicle, largest absolute difference first
  summary,        // one row of totals over every staged vehicle
  chartDays,      // one row per staged date: 181 at most
  chartVehicles,  // the 20 vehicles of largest absolute difference
};

// What each "?" of a statement takes, in the statement's order.
enum class PreviewParam {
  sourceId,        // z9::z9SourceID
  dailyBoundKm,    // -daily-bound-km
  vehicleBoundKm,  // -vehicle-bound-km
};

struct PreviewQuery {
  std::vector<std::string_view> header;  // the column names, one per result column
  std::string sql;
  std::vector<PreviewParam> params;  // one per "?", in order
};

// The statement and header of `statement`.
//
// day: vin, plate, stat_date, change, final_km_before, source_id_before,
// import_km, difference_km (import minus before), deselected_sources (the
// source keys of the candidates the apply deselects, in key order, joined by
// ";"), flags (";"-joined); NULL where the pair has no such value. Sorted by
// vin, stat_date; pairs that do not change are left out. Needs
// group_concat_max_len large enough for the longest list.
//
// vehicle: vin, plate, the days of each kind (days_new, days_changed,
// days_reselected, days_unchanged), km_before (a missing final row counts
// 0), km_after, difference_km, difference_percent (of km_before, two
// decimals; NULL when km_before is 0), and, among the days with a final row,
// the one whose difference_km (as the day grouping has it) is largest in
// absolute value, the earliest of equals: largest_daily_difference_km,
// largest_difference_date (NULL when no day has a final row); then
// days_source_only and flags (";"-joined, NULL when none). Sorted by the
// absolute difference_km, largest first, then by vin.
//
// summary: vehicles; for each kind, days_KIND and vehicles_KIND (vehicles
// with at least one such day); km_before, km_after, difference_km;
// days_above_daily_bound (among the days that change), then the vehicles
// flagged above_daily_bound, total_moved, and either. Every value is 0, not
// NULL, when nothing is staged.
//
// chartDays: stat_date, km_before, km_after: the staged vehicles' totals
// per date, sorted by date. chartVehicles: vin, plate, km_before, km_after,
// difference_km of the vehicle grouping's first 20 lines, in its order.
[[nodiscard]] PreviewQuery previewQuery(PreviewStatement statement);
