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
#include "platform/text_quote.h"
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

// Where a statement stands in the transaction.
enum class Phase { lock, write, check };

// An insert's way to name the staged pair another session gave a row after
// the locks: the query that finds it and what the row is.
struct Intruder {
  const std::string& sql;
  std::string_view row;
};

// The apply's statements in the order it sends them: the locking reads,
// the writes, each with the prefix of its errors, then the checks, each
// with what it reads from its one row. A statement binds its one parameter,
// if it has one.
struct ApplyStatement {
  Phase phase;
  std::string_view prefix;
  std::string_view sql;
  std::optional<Param> param = std::nullopt;
  std::optional<Intruder> intruder = std::nullopt;
  Status (*read)(const Row& row, Verification& into) = nullptr;
};

constexpr std::string_view lockStep = "lock the staged pairs' rows";
constexpr std::string_view candidateStep = "upsert Z9 candidates";
constexpr std::string_view finalStep = "upsert final mileage";

const std::array<ApplyStatement, 16>& applyStatements() {
  namespace w = applyWrites;
  static const std::array<ApplyStatement, 16> list = {{
      {Phase::lock, lockStep, w::clearHeldSql},
      {Phase::lock, lockStep, w::clearDeselectSql},
      {Phase::lock, lockStep, w::lockHeldSql},
      {Phase::lock, lockStep, w::lockDeselectSql},
      {Phase::write, "clear other selected candidates", w::deselectSql},
      {Phase::write, candidateStep, w::candidateUpdateSql, Param(w::qualityReason)},
      {Phase::write, candidateStep, w::candidateInsertSql, Param(w::qualityReason),
       Intruder{w::candidateIntruderSql, "candidate row of the import"}},
      {Phase::write, finalStep, w::pinClockSql},
      {Phase::write, finalStep, w::finalUpdateSql, Param(z9::z9SourceID)},
      {Phase::write, finalStep, w::finalInsertSql, Param(z9::z9SourceID),
       Intruder{w::finalIntruderSql, "final row"}},
      {Phase::write, finalStep, w::unpinClockSql},
      {Phase::write, "update Z9 source metadata", w::sourceUpdateSql, Param(z9::z9SourceID)},
      {Phase::check, "", w::finalCheckSql, Param(z9::z9SourceID), std::nullopt,
       [](const Row& row, Verification& into) { return row.scan(into.finalRows, into.finalSum); }},
      {Phase::check, "", w::candidateCheckSql, std::nullopt, std::nullopt,
       [](const Row& row, Verification& into) { return row.scan(into.candidateRows); }},
      {Phase::check, "", w::otherSelectedCheckSql, std::nullopt, std::nullopt,
       [](const Row& row, Verification& into) { return row.scan(into.otherSelected); }},
      {Phase::check, "", w::stageCountSql, std::nullopt, std::nullopt,
       [](const Row& row, Verification& into) { return row.scan(into.stageRows); }},
  }};
  return list;
}

std::span<const Param> paramsOf(const ApplyStatement& statement) {
  return statement.param ? std::span<const Param>(&*statement.param, 1) : std::span<const Param>();
}

Error prefixed(const ApplyStatement& statement, const Error& error) {
  return statement.prefix.empty() ? error : wrapError(statement.prefix, error);
}

// An insert failed: names the pair that gained a row after the locks, if
// one did, before the server's text. When the pair cannot be looked for
// (the session aborted), the server's text alone.
Error insertFailure(const Deadline& deadline, Connection& connection, const Intruder& intruder,
                    const Error& error) {
  auto rows = connection.query(deadline, intruder.sql);
  if (!rows || !rows->next()) return error;
  const auto values = rows->values();
  return Error{fmt::format("VIN {} on {} has a {} the backup set does not hold: {}", quoteText(values[0].bytes),
                           values[1].bytes, intruder.row, error.text),
               error.kind};
}

}  // namespace

Status prepareApply(const Deadline& deadline, Connection& connection) {
  if (auto made = connection.exec(deadline, applyWrites::createHeldSql); !made) {
    return failure(wrapError(lockStep, made.error()));
  }
  for (const ApplyStatement& statement : applyStatements()) {
    // Made when the apply begins; the statements on it need no right the
    // others do not.
    if (statement.sql.find(applyWrites::deselectTable) != std::string_view::npos) continue;
    auto prepared = connection.prepare(deadline, statement.sql);
    if (!prepared) return failure(prefixed(statement, prepared.error()));
  }
  return {};
}

Result<applyOutcome> applyImport(const Deadline& deadline, Connection& connection, const LockedRowsStep& backUp) {
  if (auto made = connection.exec(deadline, applyWrites::createDeselectSql); !made) {
    return failure(wrapError(lockStep, made.error()));
  }
  auto transaction = connection.begin(deadline, Isolation::readCommitted);
  if (!transaction) return failure(transaction.error());
  // From here on the transaction's destructor rolls back every way out that
  // did not commit.

  Verification found;
  Phase phase = Phase::lock;
  for (const ApplyStatement& statement : applyStatements()) {
    if (statement.phase != phase) {
      if (phase == Phase::lock) {
        // The rows are locked: the set is read and written from them, and
        // is on disk before the first write.
        if (auto saved = backUp(); !saved) return failure(saved.error());
        progressStep(ProgressStep::apply);
      }
      if (statement.phase == Phase::check) progressStep(ProgressStep::verification);
      phase = statement.phase;
    }
    if (statement.phase != Phase::check) {
      auto done = connection.exec(deadline, statement.sql, paramsOf(statement));
      if (done) continue;
      if (statement.intruder) {
        return failure(wrapError(statement.prefix,
                                 insertFailure(deadline, connection, *statement.intruder, done.error())));
      }
      return failure(prefixed(statement, done.error()));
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
