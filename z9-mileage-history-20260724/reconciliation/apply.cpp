#include "reconciliation/apply.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "import_constants.h"
#include "status/progress.h"

namespace {

// The quality_reason of every candidate row this import writes, which tells
// these rows apart from any later manual import.
constexpr std::string_view qualityReason =
    "manual_z9s_gps_quarterly_import_20260101_20260630_20260728";

// Other sources keep their candidate rows but lose the selection: a staged
// day has exactly one selected candidate afterwards, this import's. Any
// non-zero flag counts as selected here.
constexpr std::string_view deselectSql =
    "UPDATE vehicle_daily_mileage_source c"
    " JOIN tmp_z9_mileage_import s ON s.vin = c.vin AND s.stat_date = c.stat_date"
    " SET c.is_selected = 0"
    " WHERE c.protocol = 'JT808'"
    " AND c.source_key <> CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel')"
    " AND c.is_selected <> 0";

// A second apply of the same import lands on the same unique key and resets
// every column it owns, the totals back to NULL and the selection back to 1.
constexpr std::string_view candidateUpsertSql =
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
    " is_selected = 1";

// The final row of a day is overridden whichever source wrote it before.
constexpr std::string_view finalUpsertSql =
    "INSERT INTO vehicle_daily_mileage ("
    "vin, stat_date, protocol, source_id, daily_mileage_km, latest_total_mileage_km, updated_at)"
    " SELECT vin, stat_date, 'JT808', ?, daily_mileage_km, NULL, NOW()"
    " FROM tmp_z9_mileage_import"
    " ON DUPLICATE KEY UPDATE"
    " source_id = VALUES(source_id),"
    " daily_mileage_km = VALUES(daily_mileage_km),"
    " latest_total_mileage_km = NULL,"
    " updated_at = NOW()";

// The seen-at bounds only ever widen to cover the period; a missing source
// row is not an error.
constexpr std::string_view sourceUpdateSql =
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
    " WHERE id = ? AND protocol = 'JT808' AND source_ip = 'manual-z9s-excel'";

// A stored value within half a thousandth of the staged one matches: both
// hold three decimals, so anything further off was changed on the way.
constexpr std::string_view finalCheckSql =
    "SELECT COUNT(*), SUM(m.daily_mileage_km)"
    " FROM vehicle_daily_mileage m"
    " JOIN tmp_z9_mileage_import s ON s.vin = m.vin AND s.stat_date = m.stat_date"
    " WHERE m.protocol = 'JT808' AND m.source_id = ?"
    " AND ABS(m.daily_mileage_km - s.daily_mileage_km) <= 0.0005";

constexpr std::string_view candidateCheckSql =
    "SELECT COUNT(*)"
    " FROM vehicle_daily_mileage_source c"
    " JOIN tmp_z9_mileage_import s ON s.vin = c.vin AND s.stat_date = c.stat_date"
    " WHERE c.protocol = 'JT808'"
    " AND c.source_key = CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel')"
    " AND c.is_selected = 1"
    " AND ABS(c.daily_mileage_km - s.daily_mileage_km) <= 0.0005";

// Also catches a selected row another connection committed after the
// deselect, which READ COMMITTED lets this query see.
constexpr std::string_view otherSelectedCheckSql =
    "SELECT COUNT(*)"
    " FROM vehicle_daily_mileage_source c"
    " JOIN tmp_z9_mileage_import s ON s.vin = c.vin AND s.stat_date = c.stat_date"
    " WHERE c.protocol = 'JT808'"
    " AND c.source_key <> CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel')"
    " AND c.is_selected = 1";

constexpr std::string_view stageCountSql = "SELECT COUNT(*) FROM tmp_z9_mileage_import";

Status execWrapped(Connection& connection, const Deadline& deadline, std::string_view prefix,
                   std::string_view sql, std::initializer_list<Param> params) {
  auto done = connection.exec(deadline, sql, params);
  if (!done) return failure(wrapError(prefix, done.error()));
  return {};
}

// A count, or a count and a sum, from a one-row aggregate.
template <class... Targets>
Status scanOne(Connection& connection, const Deadline& deadline, std::string_view sql,
               std::initializer_list<Param> params, Targets&... targets) {
  auto row = connection.queryRow(deadline, sql, params);
  if (!row) return failure(row.error());
  return row->scan(targets...);
}

}  // namespace

Result<applyOutcome> applyImport(const Deadline& deadline, Connection& connection) {
  auto transaction = connection.begin(deadline, Isolation::readCommitted);
  if (!transaction) return failure(transaction.error());
  // From here on the transaction's destructor rolls back every way out that
  // did not commit.

  if (auto done = execWrapped(connection, deadline, "clear other selected candidates", deselectSql, {});
      !done) {
    return failure(done.error());
  }
  if (auto done = execWrapped(connection, deadline, "upsert Z9 candidates", candidateUpsertSql,
                              {Param(qualityReason)});
      !done) {
    return failure(done.error());
  }
  if (auto done = execWrapped(connection, deadline, "upsert final mileage", finalUpsertSql,
                              {Param(z9::z9SourceID)});
      !done) {
    return failure(done.error());
  }
  if (auto done = execWrapped(connection, deadline, "update Z9 source metadata", sourceUpdateSql,
                              {Param(z9::z9SourceID)});
      !done) {
    return failure(done.error());
  }

  progressStep(ProgressStep::verification);
  std::int64_t finalRows = 0;
  std::optional<double> finalSum;
  std::int64_t candidateRows = 0;
  std::int64_t otherSelected = 0;
  std::int64_t stageRows = 0;
  if (auto read = scanOne(connection, deadline, finalCheckSql, {Param(z9::z9SourceID)}, finalRows,
                          finalSum);
      !read) {
    return failure(read.error());
  }
  if (auto read = scanOne(connection, deadline, candidateCheckSql, {}, candidateRows); !read) {
    return failure(read.error());
  }
  if (auto read = scanOne(connection, deadline, otherSelectedCheckSql, {}, otherSelected); !read) {
    return failure(read.error());
  }
  if (auto read = scanOne(connection, deadline, stageCountSql, {}, stageRows); !read) {
    return failure(read.error());
  }

  // The sum is reported, not checked: the counts already require every
  // staged value in place.
  if (stageRows != finalRows || stageRows != candidateRows || otherSelected != 0) {
    return failure(fmt::format(
        "verification failed before commit: stage={} final={} candidates={} other_selected={}",
        stageRows, finalRows, candidateRows, otherSelected));
  }

  if (auto committed = transaction->commit(); !committed) return failure(committed.error());

  return applyOutcome{
      .finalRows = finalRows,
      .finalTotal = z9::round(finalSum.value_or(0)),
      .candidateRows = candidateRows,
      .otherSelected = otherSelected,
  };
}
