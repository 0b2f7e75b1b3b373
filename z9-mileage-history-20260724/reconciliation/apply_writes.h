#pragma once
// What the apply writes, stated once: the values that mark this import's
// rows, the columns each of its upserts assigns, and the texts of its
// statements. The apply sends these texts; the restore reads the same values
// and columns to recognise the apply's rows and to put back what it changed.
//
// The statement texts are fixed as they stand; each value below appears in
// them as written here, which the unit tests hold together.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "import_constants.h"

namespace applyWrites {

// The final rows' source_id is z9::z9SourceID, bound as a parameter; every
// row the apply writes is of protocol z9::protocol.

// The source_ip and source_endpoint of the import's candidate rows, and
// the source_ip and latest_source_endpoint of its data-source row.
inline constexpr std::string_view endpoint = "manual-z9s-excel";
inline constexpr std::string_view platformName = "Z9s Excel Override";
inline constexpr std::string_view qualityStatus = "OK";
// Tells the candidate rows of this import apart from any later manual
// import; bound as a parameter.
inline constexpr std::string_view qualityReason =
    "manual_z9s_gps_quarterly_import_20260101_20260630_20260728";
// sample_count and is_selected of the import's candidate rows, as the
// statements and the backups write them.
inline constexpr std::string_view sampleCount = "1";
inline constexpr std::string_view selected = "1";

// The import's candidate rows are keyed prefix + VIN + suffix.
inline constexpr std::string_view sourceKeyPrefix = "JT808:";
inline constexpr std::string_view sourceKeySuffix = "@PLATFORM:z9s_excel";
[[nodiscard]] std::string sourceKey(std::string_view vin);

inline constexpr std::string_view finalTable = "vehicle_daily_mileage";
inline constexpr std::string_view candidateTable = "vehicle_daily_mileage_source";
inline constexpr std::string_view dataSourceTable = "vehicle_data_source";

// Column sets of the upserts, one member per column in the statement's
// order. T is the column's name here; the restore fills the same shapes
// with each column's place in a row. members() ties them in that order.

// The unique key of a final row.
template <class T>
struct FinalKey {
  T vin, statDate, protocol;
  constexpr auto members() { return std::tie(vin, statDate, protocol); }
  constexpr auto members() const { return std::tie(vin, statDate, protocol); }
};

// What the final upsert assigns on a row that exists.
template <class T>
struct FinalAssigned {
  T sourceId, dailyMileageKm, latestTotalMileageKm, updatedAt;
  constexpr auto members() {
    return std::tie(sourceId, dailyMileageKm, latestTotalMileageKm, updatedAt);
  }
  constexpr auto members() const {
    return std::tie(sourceId, dailyMileageKm, latestTotalMileageKm, updatedAt);
  }
};

// The unique key of a candidate row.
template <class T>
struct CandidateKey {
  T vin, statDate, protocol, sourceKey;
  constexpr auto members() { return std::tie(vin, statDate, protocol, sourceKey); }
  constexpr auto members() const { return std::tie(vin, statDate, protocol, sourceKey); }
};

// What the candidate upsert assigns on a row that exists.
template <class T>
struct CandidateAssigned {
  T sourceIp, sourceEndpoint, platformName, firstTotalMileageKm, latestTotalMileageKm,
      dailyMileageKm, sampleCount, firstEventTime, latestEventTime, qualityStatus, qualityReason,
      isSelected;
  constexpr auto members() {
    return std::tie(sourceIp, sourceEndpoint, platformName, firstTotalMileageKm,
                    latestTotalMileageKm, dailyMileageKm, sampleCount, firstEventTime,
                    latestEventTime, qualityStatus, qualityReason, isSelected);
  }
  constexpr auto members() const {
    return std::tie(sourceIp, sourceEndpoint, platformName, firstTotalMileageKm,
                    latestTotalMileageKm, dailyMileageKm, sampleCount, firstEventTime,
                    latestEventTime, qualityStatus, qualityReason, isSelected);
  }
};

// What the data-source update assigns.
template <class T>
struct DataSourceAssigned {
  T latestSeenAt, firstSeenAt, latestSourceEndpoint, platformName, sourceCode, sourceKind,
      trustPriority, enabled, remark;
  constexpr auto members() {
    return std::tie(latestSeenAt, firstSeenAt, latestSourceEndpoint, platformName, sourceCode,
                    sourceKind, trustPriority, enabled, remark);
  }
  constexpr auto members() const {
    return std::tie(latestSeenAt, firstSeenAt, latestSourceEndpoint, platformName, sourceCode,
                    sourceKind, trustPriority, enabled, remark);
  }
};

// The members of a column set, in the statement's order.
template <class Columns>
[[nodiscard]] constexpr auto inOrder(const Columns& columns) {
  return std::apply([](const auto&... member) { return std::array{member...}; },
                    columns.members());
}

inline constexpr FinalKey<std::string_view> finalKey{
    .vin = "vin", .statDate = "stat_date", .protocol = "protocol"};
inline constexpr FinalAssigned<std::string_view> finalAssigned{
    .sourceId = "source_id",
    .dailyMileageKm = "daily_mileage_km",
    .latestTotalMileageKm = "latest_total_mileage_km",
    .updatedAt = "updated_at"};
inline constexpr CandidateKey<std::string_view> candidateKey{
    .vin = "vin", .statDate = "stat_date", .protocol = "protocol", .sourceKey = "source_key"};
inline constexpr CandidateAssigned<std::string_view> candidateAssigned{
    .sourceIp = "source_ip",
    .sourceEndpoint = "source_endpoint",
    .platformName = "platform_name",
    .firstTotalMileageKm = "first_total_mileage_km",
    .latestTotalMileageKm = "latest_total_mileage_km",
    .dailyMileageKm = "daily_mileage_km",
    .sampleCount = "sample_count",
    .firstEventTime = "first_event_time",
    .latestEventTime = "latest_event_time",
    .qualityStatus = "quality_status",
    .qualityReason = "quality_reason",
    .isSelected = "is_selected"};

inline constexpr DataSourceAssigned<std::string_view> dataSourceAssigned{
    .latestSeenAt = "latest_seen_at",
    .firstSeenAt = "first_seen_at",
    .latestSourceEndpoint = "latest_source_endpoint",
    .platformName = "platform_name",
    .sourceCode = "source_code",
    .sourceKind = "source_kind",
    .trustPriority = "trust_priority",
    .enabled = "enabled",
    .remark = "remark"};

// The apply's statements, in the order it sends them. They read the stage
// table tmp_z9_mileage_import of the apply's session.

// Other sources keep their candidate rows but lose the selection: a staged
// day has exactly one selected candidate afterwards, this import's. Any
// non-zero flag counts as selected here.
inline constexpr std::string_view deselectSql =
    "UPDATE vehicle_daily_mileage_source c"
    " JOIN tmp_z9_mileage_import s ON s.vin = c.vin AND s.stat_date = c.stat_date"
    " SET c.is_selected = 0"
    " WHERE c.protocol = 'JT808'"
    " AND c.source_key <> CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel')"
    " AND c.is_selected <> 0";

// A second apply of the same import lands on the same unique key and resets
// every column it owns, the totals back to NULL and the selection back to 1.
// Binds qualityReason.
inline constexpr std::string_view candidateUpsertSql =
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
// Binds z9::z9SourceID. NOW() is one value for the whole statement: the stamp by
// which the restore finds the apply's final rows.
inline constexpr std::string_view finalUpsertSql =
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
// row is not an error. Binds z9::z9SourceID.
inline constexpr std::string_view sourceUpdateSql =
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

// sourceUpdateSql run against `table`, a table with the data source's
// columns: what the update makes of a row, replayed on a copy of it.
[[nodiscard]] std::string sourceUpdateOn(std::string_view table);

// The checks inside the transaction.

// A stored value within half a thousandth of the staged one matches: both
// hold three decimals, so anything further off was changed on the way.
// Binds z9::z9SourceID.
inline constexpr std::string_view finalCheckSql =
    "SELECT COUNT(*), SUM(m.daily_mileage_km)"
    " FROM vehicle_daily_mileage m"
    " JOIN tmp_z9_mileage_import s ON s.vin = m.vin AND s.stat_date = m.stat_date"
    " WHERE m.protocol = 'JT808' AND m.source_id = ?"
    " AND ABS(m.daily_mileage_km - s.daily_mileage_km) <= 0.0005";

inline constexpr std::string_view candidateCheckSql =
    "SELECT COUNT(*)"
    " FROM vehicle_daily_mileage_source c"
    " JOIN tmp_z9_mileage_import s ON s.vin = c.vin AND s.stat_date = c.stat_date"
    " WHERE c.protocol = 'JT808'"
    " AND c.source_key = CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel')"
    " AND c.is_selected = 1"
    " AND ABS(c.daily_mileage_km - s.daily_mileage_km) <= 0.0005";

// Also catches a selected row another connection committed after the
// deselect, which READ COMMITTED lets this query see.
inline constexpr std::string_view otherSelectedCheckSql =
    "SELECT COUNT(*)"
    " FROM vehicle_daily_mileage_source c"
    " JOIN tmp_z9_mileage_import s ON s.vin = c.vin AND s.stat_date = c.stat_date"
    " WHERE c.protocol = 'JT808'"
    " AND c.source_key <> CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel')"
    " AND c.is_selected = 1";

inline constexpr std::string_view stageCountSql = "SELECT COUNT(*) FROM tmp_z9_mileage_import";

// Before the apply: how many of the staged days' candidate rows of other
// sources are selected, the ones the deselect will clear (the inspection's
// count; it takes only the flag 1 as selected).
inline constexpr std::string_view otherSelectedQuery =
    "SELECT COUNT(*) "
    "FROM vehicle_daily_mileage_source c "
    "JOIN tmp_z9_mileage_import s ON s.vin = c.vin AND s.stat_date = c.stat_date "
    "WHERE c.protocol = 'JT808' AND c.is_selected = 1 "
    "AND c.source_key <> CONCAT('JT808:', c.vin, '@PLATFORM:z9s_excel')";

}  // namespace applyWrites
