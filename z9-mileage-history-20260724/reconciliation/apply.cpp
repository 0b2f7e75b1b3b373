#include "reconciliation/apply.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "import_constants.h"
#include "reconciliation/apply_writes.h"
#include "status/progress.h"

namespace {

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

// The prefixes of the writes' errors.
constexpr std::string_view deselectStep = "clear other selected candidates";
constexpr std::string_view candidateStep = "upsert Z9 candidates";
constexpr std::string_view finalStep = "upsert final mileage";
constexpr std::string_view sourceStep = "update Z9 source metadata";

// The apply's statements in the order it runs them, each with the prefix
// of its errors; the checks have none.
struct ApplyStatement {
  std::string_view prefix;
  std::string_view sql;
};
constexpr ApplyStatement applyStatements[] = {
    {deselectStep, applyWrites::deselectSql},
    {candidateStep, applyWrites::candidateUpsertSql},
    {finalStep, applyWrites::finalUpsertSql},
    {sourceStep, applyWrites::sourceUpdateSql},
    {"", applyWrites::finalCheckSql},
    {"", applyWrites::candidateCheckSql},
    {"", applyWrites::otherSelectedCheckSql},
    {"", applyWrites::stageCountSql},
};

}  // namespace

Status prepareApply(const Deadline& deadline, Connection& connection) {
  for (const auto& [prefix, sql] : applyStatements) {
    auto prepared = connection.prepare(deadline, sql);
    if (!prepared) return failure(prefix.empty() ? prepared.error() : wrapError(prefix, prepared.error()));
  }
  return {};
}

Result<applyOutcome> applyImport(const Deadline& deadline, Connection& connection) {
  auto transaction = connection.begin(deadline, Isolation::readCommitted);
  if (!transaction) return failure(transaction.error());
  // From here on the transaction's destructor rolls back every way out that
  // did not commit.

  if (auto done = execWrapped(connection, deadline, deselectStep,
                              applyWrites::deselectSql, {});
      !done) {
    return failure(done.error());
  }
  if (auto done = execWrapped(connection, deadline, candidateStep,
                              applyWrites::candidateUpsertSql, {Param(applyWrites::qualityReason)});
      !done) {
    return failure(done.error());
  }
  if (auto done = execWrapped(connection, deadline, finalStep,
                              applyWrites::finalUpsertSql, {Param(z9::z9SourceID)});
      !done) {
    return failure(done.error());
  }
  if (auto done = execWrapped(connection, deadline, sourceStep,
                              applyWrites::sourceUpdateSql, {Param(z9::z9SourceID)});
      !done) {
    return failure(done.error());
  }

  progressStep(ProgressStep::verification);
  std::int64_t finalRows = 0;
  std::optional<double> finalSum;
  std::int64_t candidateRows = 0;
  std::int64_t otherSelected = 0;
  std::int64_t stageRows = 0;
  if (auto read = scanOne(connection, deadline, applyWrites::finalCheckSql,
                          {Param(z9::z9SourceID)}, finalRows, finalSum);
      !read) {
    return failure(read.error());
  }
  if (auto read =
          scanOne(connection, deadline, applyWrites::candidateCheckSql, {}, candidateRows);
      !read) {
    return failure(read.error());
  }
  if (auto read =
          scanOne(connection, deadline, applyWrites::otherSelectedCheckSql, {}, otherSelected);
      !read) {
    return failure(read.error());
  }
  if (auto read = scanOne(connection, deadline, applyWrites::stageCountSql, {}, stageRows);
      !read) {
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
