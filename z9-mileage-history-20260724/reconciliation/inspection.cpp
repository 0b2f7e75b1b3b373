/*
 * Counts what the database holds for the staged keys and returns the figures as one existingStats.
 * inspectExisting runs two aggregate queries in turn on the same connection: the first fills the
 * figures on final rows, the second the count of other selected candidates. An error in either
 * returns no statistics at all.
 */
#include "reconciliation/inspection.h"

#include <cstdint>
#include <iterator>
#include <string_view>

#include "facts/import_constants.h"
#include "facts/apply_writes.h"

const std::string& inspectionFinalRowsSql() {
  static const std::string text = applyWrites::statementText(
      "SELECT "
      "SUM(m.vin IS NOT NULL), "
      "SUM(m.vin IS NULL), "
      "SUM(m.vin IS NOT NULL AND ABS(m.daily_mileage_km - s.daily_mileage_km) > {tolerance}), "
      "SUM(m.vin IS NOT NULL AND ABS(m.daily_mileage_km - s.daily_mileage_km) <= {tolerance}), "
      "SUM(m.vin IS NOT NULL AND COALESCE(m.source_id, 0) <> ?), "
      "SUM(CASE WHEN m.vin IS NOT NULL THEN m.daily_mileage_km ELSE 0 END) "
      "FROM {stage} s "
      "LEFT JOIN {finalTable} m "
      "ON m.vin = s.vin AND m.stat_date = s.stat_date AND m.protocol = {protocol}");
  return text;
}

Result<existingStats> inspectExisting(const Deadline& deadline, Connection& connection) {
  auto finals = connection.queryRow(deadline, inspectionFinalRowsSql(), {Param(z9::z9SourceID)});
  if (!finals) return failure(finals.error());

  existingStats stats;
  // The left join yields a row for every staged row, and none of the sums'
  // expressions is NULL on a row; so NULL sums mean an empty stage, where
  // every figure is zero.
  const bool emptyStage = !finals->value(0).has_value() && !finals->value(1).has_value();
  if (!emptyStage) {
    // Entry i takes column i of the SELECT, so the two orders must change together. With three
    // staged rows of which two have a final row, columns 0 and 1 give 2 existing and 1 new.
    std::int64_t* counts[] = {&stats.ExistingFinalRows, &stats.NewFinalRows,
                              &stats.ChangedExistingFinalRows, &stats.UnchangedExistingFinalRows,
                              &stats.OtherSourceFinalRows};
    for (std::size_t i = 0; i < std::size(counts); ++i) {
      auto count = finals->int64(i);
      if (!count) return failure(count.error());
      *counts[i] = *count;
    }
    // The outer result tells of an unreadable value, the inner optional of a NULL, which leaves
    // the total as it was.
    auto total = finals->optionalDouble(5);
    if (!total) return failure(total.error());
    if (*total) stats.ExistingFinalTotalKM = z9::round(**total);
  }

  auto candidates = connection.queryRow(deadline, applyWrites::otherSelectedQuery);
  if (!candidates) return failure(candidates.error());
  auto selected = candidates->int64(0);
  if (!selected) return failure(selected.error());
  stats.OtherSelectedCandidateRows = *selected;
  return stats;
}
