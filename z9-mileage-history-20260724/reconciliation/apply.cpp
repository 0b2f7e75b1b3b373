#include "reconciliation/apply.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "facts/import_constants.h"
#include "db/run_outcome.h"
#include "facts/apply_writes.h"
#include "status/progress.h"

namespace {

// What the checks inside the transaction read.
struct Verification {
  std::int64_t finalRows = 0;
  std::optional<double> finalSum;
  std::int64_t candidateRows = 0;
  std::int64_t otherSelected = 0;
  std::int64_t stageRows = 0;
};

// The apply's statements in the order it sends them: the writes, each with
// the prefix of its errors, then the checks, each with what it reads from
// its one row. A statement binds its one parameter, if it has one.
struct ApplyStatement {
  std::string_view prefix;
  const std::string& sql;
  std::optional<Param> param;
  Status (*read)(const Row& row, Verification& into);
};

const std::array<ApplyStatement, 8>& applyStatements() {
  static const std::array<ApplyStatement, 8> list = {{
      {"clear other selected candidates", applyWrites::deselectSql, std::nullopt, nullptr},
      {"upsert Z9 candidates", applyWrites::candidateUpsertSql, Param(applyWrites::qualityReason), nullptr},
      {"upsert final mileage", applyWrites::finalUpsertSql, Param(z9::z9SourceID), nullptr},
      {"update Z9 source metadata", applyWrites::sourceUpdateSql, Param(z9::z9SourceID), nullptr},
      {"", applyWrites::finalCheckSql, Param(z9::z9SourceID),
       [](const Row& row, Verification& into) { return row.scan(into.finalRows, into.finalSum); }},
      {"", applyWrites::candidateCheckSql, std::nullopt,
       [](const Row& row, Verification& into) { return row.scan(into.candidateRows); }},
      {"", applyWrites::otherSelectedCheckSql, std::nullopt,
       [](const Row& row, Verification& into) { return row.scan(into.otherSelected); }},
      {"", applyWrites::stageCountSql, std::nullopt,
       [](const Row& row, Verification& into) { return row.scan(into.stageRows); }},
  }};
  return list;
}

std::span<const Param> paramsOf(const ApplyStatement& statement) {
  return statement.param ? std::span<const Param>(&*statement.param, 1) : std::span<const Param>();
}

}  // namespace

Status prepareApply(const Deadline& deadline, Connection& connection) {
  for (const ApplyStatement& statement : applyStatements()) {
    auto prepared = connection.prepare(deadline, statement.sql);
    if (!prepared) {
      return failure(statement.prefix.empty() ? prepared.error() : wrapError(statement.prefix, prepared.error()));
    }
  }
  return {};
}

Result<applyOutcome> applyImport(const Deadline& deadline, Connection& connection) {
  auto transaction = connection.begin(deadline, Isolation::readCommitted);
  if (!transaction) return failure(transaction.error());
  // From here on the transaction's destructor rolls back every way out that
  // did not commit.

  Verification found;
  bool verifying = false;
  for (const ApplyStatement& statement : applyStatements()) {
    if (statement.read == nullptr) {
      auto done = connection.exec(deadline, statement.sql, paramsOf(statement));
      if (!done) return failure(wrapError(statement.prefix, done.error()));
      continue;
    }
    if (!verifying) {
      progressStep(ProgressStep::verification);
      verifying = true;
    }
    auto row = connection.queryRow(deadline, statement.sql, paramsOf(statement));
    if (!row) return failure(row.error());
    if (auto read = statement.read(*row, found); !read) return failure(read.error());
  }
  const auto& [finalRows, finalSum, candidateRows, otherSelected, stageRows] = found;

  // The sum is reported, not checked: the counts already require every
  // staged value in place.
  if (stageRows != finalRows || stageRows != candidateRows || otherSelected != 0) {
    return failure(fmt::format(
        "verification failed before commit: stage={} final={} candidates={} other_selected={}",
        stageRows, finalRows, candidateRows, otherSelected));
  }

  const Status committed = transaction->commit();
  recordTableCommit(committed);
  if (!committed) return failure(committed.error());

  return applyOutcome{
      .finalRows = finalRows,
      .finalTotal = z9::round(finalSum.value_or(0)),
      .candidateRows = candidateRows,
      .otherSelected = otherSelected,
  };
}
