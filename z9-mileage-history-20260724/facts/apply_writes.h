#pragma once
// What the apply writes, stated once: the values that mark this import's
// rows, the columns each of its upserts assigns, and the texts of its
// statements. The apply sends these texts; the restore reads the same values
// and columns to recognise the apply's rows and to put back what it changed,
// and every program's statement that names those rows is built from the
// same facts through statementText.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "facts/import_constants.h"

namespace applyWrites {

namespace detail {
// The characters of `parts` one after another, as a constant.
template <const std::string_view&... parts>
struct Joined {
  static constexpr auto chars = [] {
    std::array<char, (parts.size() + ...)> out{};
    std::size_t at = 0;
    for (std::string_view part : {parts...}) {
      for (char c : part) out[at++] = c;
    }
    return out;
  }();
  static constexpr std::string_view text{chars.data(), chars.size()};
};
// A date's digits alone: "YYYY-MM-DD" as "YYYYMMDD".
template <const std::string_view& date>
struct Digits {
  static constexpr auto chars = [] {
    std::array<char, date.size() - std::ranges::count(date, '-')> out{};
    std::size_t at = 0;
    for (char c : date) {
      if (c != '-') out[at++] = c;
    }
    return out;
  }();
  static constexpr std::string_view text{chars.data(), chars.size()};
};
inline constexpr std::string_view colon = ":";
inline constexpr std::string_view at = "@";
inline constexpr std::string_view underscore = "_";
inline constexpr std::string_view qualityReasonHead = "manual_z9s_gps_quarterly_import_";
}  // namespace detail

// The final rows' source_id is z9::z9SourceID, bound as a parameter; every
// row the apply writes is of protocol z9::protocol.

// The source_ip and source_endpoint of the import's candidate rows, and
// the source_ip and latest_source_endpoint of its data-source row.
inline constexpr std::string_view endpoint = "manual-z9s-excel";
inline constexpr std::string_view platformName = "Z9s Excel Override";
// The data-source row's source_code and source_kind, which name the
// import's candidate rows too.
inline constexpr std::string_view sourceCode = "z9s_excel";
inline constexpr std::string_view sourceKind = "PLATFORM";
inline constexpr std::string_view qualityStatus = "OK";
// Tells the candidate rows of this import apart from any later manual
// import by the period and the import's day; bound as a parameter.
inline constexpr std::string_view qualityReason =
    detail::Joined<detail::qualityReasonHead, detail::Digits<z9::periodFirstDate>::text, detail::underscore,
                   detail::Digits<z9::periodLastDate>::text, detail::underscore,
                   detail::Digits<z9::importDate>::text>::text;
// sample_count and is_selected of the import's candidate rows, as the
// statements and the backups write them.
inline constexpr std::string_view sampleCount = "1";
inline constexpr std::string_view selected = "1";
// The clock times of a day's first and latest event on a candidate row.
inline constexpr std::string_view dayStart = "00:00:00";
inline constexpr std::string_view dayEnd = "23:59:59";
// How far a stored mileage may lie from the staged one and still be the
// import's: both hold three decimals, so anything further off was changed
// on the way.
inline constexpr std::string_view mileageTolerance = "0.0005";

// The import's candidate rows are keyed prefix + VIN + suffix:
// "<protocol>:" and "@<source kind>:<source code>".
inline constexpr std::string_view sourceKeyPrefix = detail::Joined<z9::protocol, detail::colon>::text;
inline constexpr std::string_view sourceKeySuffix =
    detail::Joined<detail::at, sourceKind, detail::colon, sourceCode>::text;
[[nodiscard]] std::string sourceKey(std::string_view vin);
// The same key made by the server from the VIN expression `vin` ("c.vin").
[[nodiscard]] std::string sourceKeySql(std::string_view vin);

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

// A text of a statement's own, named for statementText.
struct NamedText {
  const char* name;
  std::string_view text;
};

// `format` with its placeholders filled, so that no statement spells a fact
// of the import itself:
//   {stage} {finalTable} {candidateTable} {dataSourceTable}   the tables
//   {protocol} {endpoint} {platformName} {sourceCode} {sourceKind}
//   {qualityStatus} {dayStart} {dayEnd} {remark}               quoted SQL texts
//   {periodStart} {periodEnd}    the period's first and last second, quoted
//   {sourceId} {sampleCount} {selected} {tolerance}            SQL numbers
//   {sourceKey:V}   sourceKeySql of the VIN expression V
// and the caller's `extra` texts under their names. The formats are the
// program's own: one that names nothing here is a fault of the program,
// which the statements' test finds.
[[nodiscard]] std::string statementText(std::string_view format, std::span<const NamedText> extra);
[[nodiscard]] inline std::string statementText(std::string_view format, std::initializer_list<NamedText> extra = {}) {
  return statementText(format, std::span<const NamedText>(extra.begin(), extra.size()));
}

// The apply's statements, in the order it sends them. They read the stage
// table of the apply's session.

// The apply changes only rows its backup set holds, as the set holds them:
// inside its transaction it first locks the existing rows of every staged
// pair with locking reads driven from the stage through the unique keys
// (READ COMMITTED: record locks only, so writers of other pairs never wait),
// notes on the server which rows it locked, and writes the set from the
// locked rows. The writes then update only the noted rows and insert,
// without ON DUPLICATE KEY UPDATE, where nothing was noted: a row another
// session put there after the locks fails the insert with a duplicate key.

// Per staged pair, whether the final row and the import's candidate row
// existed when locked (1) or not (0).
inline constexpr std::string_view heldTable = "tmp_z9_apply_held";
// The other sources' selected candidate rows locked for the deselect.
inline constexpr std::string_view deselectTable = "tmp_z9_apply_deselect";

// The two tables, each column typed as the column it copies: the first
// made empty before the stage is loaded; the second, which reads the
// candidate table's definition, when the apply begins (a table another
// session holds under LOCK TABLES then waits no longer than the apply would).
inline const std::string createHeldSql = statementText(
    "CREATE TEMPORARY TABLE {heldTable} (PRIMARY KEY (vin, stat_date))"
    " SELECT s.vin, s.stat_date, 0 AS final_held, 0 AS import_held FROM {stage} s LIMIT 0",
    {{"heldTable", heldTable}});
inline const std::string createDeselectSql = statementText(
    "CREATE TEMPORARY TABLE IF NOT EXISTS {deselectTable} (PRIMARY KEY (vin, stat_date, source_key))"
    " SELECT c.vin, c.stat_date, c.source_key FROM {candidateTable} c LIMIT 0",
    {{"deselectTable", deselectTable}});
// An earlier apply's notes on the same session go first.
inline const std::string clearHeldSql = statementText("DELETE FROM {heldTable}", {{"heldTable", heldTable}});
inline const std::string clearDeselectSql =
    statementText("DELETE FROM {deselectTable}", {{"deselectTable", deselectTable}});

// Locks the final row and the import's candidate row of every staged pair,
// where they exist, and notes which exist.
inline const std::string lockHeldSql = statementText(
    "INSERT INTO {heldTable} (vin, stat_date, final_held, import_held)"
    " SELECT s.vin, s.stat_date, m.vin IS NOT NULL, c.vin IS NOT NULL"
    " FROM {stage} s"
    " LEFT JOIN {finalTable} m ON m.vin = s.vin AND m.stat_date = s.stat_date AND m.protocol = {protocol}"
    " LEFT JOIN {candidateTable} c ON c.vin = s.vin AND c.stat_date = s.stat_date"
    " AND c.source_key = {sourceKey:s.vin} AND c.protocol = {protocol}"
    " FOR UPDATE",
    {{"heldTable", heldTable}});

// Which candidate rows c of a staged pair the deselect clears: other
// sources' rows that are selected, where any non-zero flag counts.
inline const std::string deselectedFilter =
    statementText("c.protocol = {protocol} AND c.source_key <> {sourceKey:c.vin} AND c.is_selected <> 0");

// Locks the rows the deselect will clear and notes them.
inline const std::string lockDeselectSql = statementText(
    "INSERT INTO {deselectTable} (vin, stat_date, source_key)"
    " SELECT c.vin, c.stat_date, c.source_key"
    " FROM {stage} s JOIN {candidateTable} c ON c.vin = s.vin AND c.stat_date = s.stat_date"
    " WHERE {deselectedFilter}"
    " FOR UPDATE",
    {{"deselectTable", deselectTable}, {"deselectedFilter", deselectedFilter}});

// Other sources keep their candidate rows but lose the selection: a staged
// day has exactly one selected candidate afterwards, this import's. Only
// the locked rows: one selected later stays selected, and the check of
// other selected rows then refuses the commit.
inline const std::string deselectSql = statementText(
    "UPDATE {candidateTable} c"
    " JOIN {deselectTable} d ON d.vin = c.vin AND d.stat_date = c.stat_date AND d.source_key = c.source_key"
    " SET c.is_selected = 0"
    " WHERE {deselectedFilter}",
    {{"deselectTable", deselectTable}, {"deselectedFilter", deselectedFilter}});

// A second apply of the same import finds its own row and resets every
// column it owns, the totals back to NULL and the selection back to 1.
// Binds qualityReason.
inline const std::string candidateUpdateSql = statementText(
    "UPDATE {candidateTable} c"
    " JOIN {heldTable} h ON h.vin = c.vin AND h.stat_date = c.stat_date"
    " JOIN {stage} s ON s.vin = h.vin AND s.stat_date = h.stat_date"
    " SET c.source_ip = {endpoint},"
    " c.source_endpoint = {endpoint},"
    " c.platform_name = {platformName},"
    " c.first_total_mileage_km = NULL,"
    " c.latest_total_mileage_km = NULL,"
    " c.daily_mileage_km = s.daily_mileage_km,"
    " c.sample_count = {sampleCount},"
    " c.first_event_time = TIMESTAMP(s.stat_date, {dayStart}),"
    " c.latest_event_time = TIMESTAMP(s.stat_date, {dayEnd}),"
    " c.quality_status = {qualityStatus},"
    " c.quality_reason = ?,"
    " c.is_selected = {selected}"
    " WHERE h.import_held = 1 AND c.source_key = {sourceKey:h.vin} AND c.protocol = {protocol}",
    {{"heldTable", heldTable}});

// The pairs without the import's row get one. Binds qualityReason.
inline const std::string candidateInsertSql = statementText(
    "INSERT INTO {candidateTable} ("
    "vin, stat_date, protocol, source_key, source_ip, source_endpoint, platform_name,"
    " first_total_mileage_km, latest_total_mileage_km, daily_mileage_km, sample_count,"
    " first_event_time, latest_event_time, quality_status, quality_reason, is_selected)"
    " SELECT s.vin, s.stat_date, {protocol}, {sourceKey:s.vin},"
    " {endpoint}, {endpoint}, {platformName}, NULL, NULL,"
    " s.daily_mileage_km, {sampleCount}, TIMESTAMP(s.stat_date, {dayStart}),"
    " TIMESTAMP(s.stat_date, {dayEnd}), {qualityStatus}, ?, {selected}"
    " FROM {stage} s JOIN {heldTable} h ON h.vin = s.vin AND h.stat_date = s.stat_date"
    " WHERE h.import_held = 0",
    {{"heldTable", heldTable}});

// NOW() is read once for both final writes: the one stamp by which the
// restore by stamp finds the apply's final rows. pinClockSql fixes the
// session's clock at the current second; unpinClockSql lets it run again.
inline constexpr std::string_view pinClockSql = "SET timestamp = UNIX_TIMESTAMP()";
inline constexpr std::string_view unpinClockSql = "SET timestamp = DEFAULT";

// The final row of a day is overridden whichever source wrote it before.
// Binds z9::z9SourceID.
inline const std::string finalUpdateSql = statementText(
    "UPDATE {finalTable} m"
    " JOIN {heldTable} h ON h.vin = m.vin AND h.stat_date = m.stat_date"
    " JOIN {stage} s ON s.vin = h.vin AND s.stat_date = h.stat_date"
    " SET m.source_id = ?,"
    " m.daily_mileage_km = s.daily_mileage_km,"
    " m.latest_total_mileage_km = NULL,"
    " m.updated_at = NOW()"
    " WHERE h.final_held = 1 AND m.protocol = {protocol}",
    {{"heldTable", heldTable}});

// The pairs without a final row get one. Binds z9::z9SourceID.
inline const std::string finalInsertSql = statementText(
    "INSERT INTO {finalTable} ("
    "vin, stat_date, protocol, source_id, daily_mileage_km, latest_total_mileage_km, updated_at)"
    " SELECT s.vin, s.stat_date, {protocol}, ?, s.daily_mileage_km, NULL, NOW()"
    " FROM {stage} s JOIN {heldTable} h ON h.vin = s.vin AND h.stat_date = s.stat_date"
    " WHERE h.final_held = 0",
    {{"heldTable", heldTable}});

// After an insert failed: the first staged pair, in key order, that now has
// a row where none was locked, which another session must have put there.
inline const std::string finalIntruderSql = statementText(
    "SELECT h.vin, h.stat_date FROM {heldTable} h"
    " JOIN {finalTable} m ON m.vin = h.vin AND m.stat_date = h.stat_date AND m.protocol = {protocol}"
    " WHERE h.final_held = 0 ORDER BY h.vin, h.stat_date LIMIT 1",
    {{"heldTable", heldTable}});
inline const std::string candidateIntruderSql = statementText(
    "SELECT h.vin, h.stat_date FROM {heldTable} h"
    " JOIN {candidateTable} c ON c.vin = h.vin AND c.stat_date = h.stat_date"
    " AND c.source_key = {sourceKey:h.vin}"
    " WHERE h.import_held = 0 ORDER BY h.vin, h.stat_date LIMIT 1",
    {{"heldTable", heldTable}});

// The data-source update on {table}. The seen-at bounds only ever widen to
// cover the period; a missing source row is not an error. Binds
// z9::z9SourceID.
inline constexpr std::string_view sourceUpdateFormat =
    "UPDATE {table} SET"
    " latest_seen_at = GREATEST(COALESCE(latest_seen_at, {periodEnd}),"
    " {periodEnd}),"
    " first_seen_at = LEAST(COALESCE(first_seen_at, {periodStart}),"
    " {periodStart}),"
    " latest_source_endpoint = {endpoint},"
    " platform_name = {platformName},"
    " source_code = {sourceCode},"
    " source_kind = {sourceKind},"
    " trust_priority = 0,"
    " enabled = 1,"
    " remark = {remark}"
    " WHERE id = ? AND protocol = {protocol} AND source_ip = {endpoint}";

// The update run against `table`, a table with the data source's columns:
// what the update makes of a row, replayed on a copy of it.
[[nodiscard]] std::string sourceUpdateOn(std::string_view table);
inline const std::string sourceUpdateSql = sourceUpdateOn(dataSourceTable);

// The checks inside the transaction.

// A stored value within the tolerance of the staged one matches. Binds
// z9::z9SourceID.
inline const std::string finalCheckSql = statementText(
    "SELECT COUNT(*), SUM(m.daily_mileage_km)"
    " FROM {finalTable} m"
    " JOIN {stage} s ON s.vin = m.vin AND s.stat_date = m.stat_date"
    " WHERE m.protocol = {protocol} AND m.source_id = ?"
    " AND ABS(m.daily_mileage_km - s.daily_mileage_km) <= {tolerance}");

inline const std::string candidateCheckSql = statementText(
    "SELECT COUNT(*)"
    " FROM {candidateTable} c"
    " JOIN {stage} s ON s.vin = c.vin AND s.stat_date = c.stat_date"
    " WHERE c.protocol = {protocol}"
    " AND c.source_key = {sourceKey:c.vin}"
    " AND c.is_selected = {selected}"
    " AND ABS(c.daily_mileage_km - s.daily_mileage_km) <= {tolerance}");

// Also catches a selected row another connection committed after the
// deselect, which READ COMMITTED lets this query see.
inline const std::string otherSelectedCheckSql = statementText(
    "SELECT COUNT(*)"
    " FROM {candidateTable} c"
    " JOIN {stage} s ON s.vin = c.vin AND s.stat_date = c.stat_date"
    " WHERE c.protocol = {protocol}"
    " AND c.source_key <> {sourceKey:c.vin}"
    " AND c.is_selected = 1");

inline const std::string stageCountSql = statementText("SELECT COUNT(*) FROM {stage}");

// Before the apply: how many of the staged days' candidate rows of other
// sources are selected, the ones the deselect will clear (the inspection's
// count; it takes only the flag 1 as selected). The same count as
// otherSelectedCheckSql; its text, sent since the first release, orders
// the conditions otherwise.
inline const std::string otherSelectedQuery = statementText(
    "SELECT COUNT(*) "
    "FROM {candidateTable} c "
    "JOIN {stage} s ON s.vin = c.vin AND s.stat_date = c.stat_date "
    "WHERE c.protocol = {protocol} AND c.is_selected = 1 "
    "AND c.source_key <> {sourceKey:c.vin}");

}  // namespace applyWrites
