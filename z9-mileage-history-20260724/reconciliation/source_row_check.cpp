/*
 * Looks for a first or latest time in the data-source row that the apply's update would write back
 * and the server would then refuse. checkSourceRow reads the two times together with the session's
 * sql_mode, and checkSeenAtValue judges each time from its text alone, without the database. A
 * missing row, a NULL and a time not beyond the period on its side all pass.
 */
#include "reconciliation/source_row_check.h"

#include <array>
#include <ranges>

#include <fmt/format.h>

#include "facts/apply_writes.h"
#include "facts/import_constants.h"

namespace {

// The row the update stamps, as its WHERE finds it; the times as text, so
// that a zero date reaches the check as the server holds it.
const std::string& sourceRowQuery() {
  static const std::string text = applyWrites::statementText(
      "SELECT @@SESSION.sql_mode, CAST(first_seen_at AS CHAR), CAST(latest_seen_at AS CHAR)"
      " FROM {dataSourceTable} WHERE id = ? AND protocol = {protocol} AND source_ip = {endpoint}");
  return text;
}

// The bounds the update compares against.
const std::string periodStart = fmt::format("{} {}", z9::periodFirstDate, applyWrites::dayStart);
const std::string periodEnd = fmt::format("{} {}", z9::periodLastDate, applyWrites::dayEnd);

bool hasMode(std::string_view sqlMode, std::string_view mode) {
  // Whole names between commas are compared, so asking for ANSI does not match ANSI_QUOTES.
  for (const auto part : std::views::split(sqlMode, ',')) {
    if (std::string_view(part.begin(), part.end()) == mode) return true;
  }
  return false;
}

}  // namespace

Status checkSeenAtValue(std::string_view column, const std::optional<std::string>& value, std::string_view sqlMode) {
  // Ten characters make a full date; anything shorter passes here, which also keeps the substr
  // positions below in range.
  if (!value || value->size() < 10) return {};
  // Kept only when it lies beyond the period on its side; the canonical
  // text orders as the times do, zero parts included.
  const std::string_view seconds = std::string_view(*value).substr(0, 19);
  // The cut to 19 characters drops fractions of a second, and a time equal to its bound counts as
  // within the period.
  const bool kept = column == "first_seen_at" ? seconds < std::string_view(periodStart)
                                               : seconds > std::string_view(periodEnd);
  if (!kept) return {};
  // Without one of the strict modes MySQL only warns about a zero date in a write, so the update
  // would go through.
  if (!hasMode(sqlMode, "STRICT_TRANS_TABLES") && !hasMode(sqlMode, "STRICT_ALL_TABLES")) return {};
  const std::string_view year = std::string_view(*value).substr(0, 4);
  const std::string_view month = std::string_view(*value).substr(5, 2);
  const std::string_view day = std::string_view(*value).substr(8, 2);
  const bool zeroDate = year == "0000" && month == "00" && day == "00";
  // The two kinds exclude each other because each has its own mode: 0000-00-00 falls under
  // NO_ZERO_DATE, 2020-00-15 under NO_ZERO_IN_DATE.
  const bool zeroInDate = !zeroDate && (month == "00" || day == "00");
  if ((zeroDate && hasMode(sqlMode, "NO_ZERO_DATE")) || (zeroInDate && hasMode(sqlMode, "NO_ZERO_IN_DATE"))) {
    return failure(fmt::format("vehicle_data_source.{} is {}, which the apply's update would write back and the "
                               "server's sql_mode refuses: set it to NULL or a real time first",
                               column, *value));
  }
  return {};
}

Status checkSourceRow(const Deadline& deadline, Connection& connection) {
  const std::array<Param, 1> id{Param(z9::z9SourceID)};
  auto rows = connection.queryRows(deadline, sourceRowQuery(), id);
  if (!rows) return failure(rows.error());
  Status checked;
  if (rows->next()) {
    const auto values = rows->values();
    const std::string sqlMode(values[0].bytes);
    const auto text = [&](std::size_t at) {
      return values[at].isNull ? std::nullopt : std::optional<std::string>(std::string(values[at].bytes));
    };
    checked = checkSeenAtValue("first_seen_at", text(1), sqlMode);
    if (checked) checked = checkSeenAtValue("latest_seen_at", text(2), sqlMode);
  }
  // Errors of reading and closing come before the verdict, which counts only once the result set
  // has ended well.
  if (auto ended = rows->error(); !ended) return failure(ended.error());
  if (auto closed = rows->close(); !closed) return failure(closed.error());
  return checked;
}
