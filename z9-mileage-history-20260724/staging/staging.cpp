/*
 * Builds the SQL for the temporary stage table and fills the table from the input. createStage
 * must run first on the same connection; loadStage then reads the input record by record, swaps
 * each mapped plate for its VIN, batches the rows inside one transaction, commits, and reads the
 * totals back from the server. Errors are passed up unchanged, and a return before the commit
 * leaves the transaction to roll back as it goes out of scope. loadStage does not begin the
 * staging step itself, so its rows count towards whichever step is in progress.
 */
#include "staging/staging.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <string>

#include "db/batch_insert.h"
#include "facts/apply_writes.h"
#include "facts/import_constants.h"
#include "input/input.h"
#include "status/progress.h"

namespace {

// The stage's columns, in the order of stageRow's fields.
const std::array<std::string, 4> stageColumns = {"vin", "plate", "stat_date", "daily_mileage_km"};

// Adds `row` to the insert: the VIN, the plate and the date as text, the
// mileage as a double.
Status stage(BatchInsert& insert, const stageRow& row) {
  // The calls must follow the order of stageColumns, since values are matched to columns by
  // position; swapping VIN and plate would go unnoticed by the types, both being varchar(32).
  insert.add(row.VIN);
  insert.add(row.Plate);
  insert.add(row.Date);
  insert.addDouble(row.Mileage);
  return insert.endRow();
}

}  // namespace

const std::string& dropStageSql() {
  static const std::string text = applyWrites::statementText("DROP TEMPORARY TABLE IF EXISTS {stage}");
  return text;
}

// The collation has to stay the last thing in this text: the overload below cuts after "COLLATE="
// and puts another name there. The primary key makes a second row for the same VIN and date an
// error instead of a silent overwrite.
const std::string& createStageSql() {
  static const std::string text = applyWrites::statementText(
      "CREATE TEMPORARY TABLE {stage} ("
      "vin varchar(32) NOT NULL, "
      "plate varchar(32) NOT NULL, "
      "stat_date date NOT NULL, "
      "daily_mileage_km decimal(18,3) NOT NULL, "
      "PRIMARY KEY (vin, stat_date), "
      "KEY idx_tmp_plate (plate), "
      "KEY idx_tmp_date (stat_date)"
      ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci");
  return text;
}

// For "utf8mb4_bin" the default text is kept up to and including its last "COLLATE=", and the name
// is appended. It goes in unquoted, so it must be a plain identifier, as decideStageCollation
// ensures for the names it returns.
std::string createStageSql(std::string_view collation) {
  if (collation == z9::defaultStageCollation) return createStageSql();
  const std::string& text = createStageSql();
  const std::string_view options = "COLLATE=";
  return text.substr(0, text.rfind(options) + options.size()) + std::string(collation);
}

const std::string& stageStatisticsSql() {
  static const std::string text = applyWrites::statementText(
      "SELECT COUNT(*), COUNT(DISTINCT vin), COUNT(DISTINCT stat_date), "
      "SUM(daily_mileage_km > 0), SUM(daily_mileage_km = 0), SUM(daily_mileage_km) "
      "FROM {stage}");
  return text;
}

std::string stageInsertSql(std::size_t rows) {
  static const MultiRowStatement insert = MultiRowStatement::insertInto(z9::stageTable, stageColumns);
  return insert.text(rows);
}

namespace {

// A SUM over no rows is NULL; over an empty stage it counts as zero. Any
// other NULL is left to the row's own conversion error.
Result<std::int64_t> countOrEmpty(const Row& row, std::size_t index, bool emptyStage) {
  // With rows present, a NULL sum falls through to int64 and is not hidden as zero.
  if (emptyStage && !row.value(index).has_value()) return 0;
  return row.int64(index);
}

Result<stageStats> readStageStatistics(const Deadline& deadline, Connection& connection) {
  progressStep(ProgressStep::stageTotals);
  auto row = connection.queryRow(deadline, stageStatisticsSql());
  if (!row) return failure(row.error());
  stageStats stats;
  // These line up with columns 0 to 2 of stageStatisticsSql; the reads below use 3, 4 and 5. A
  // change to the SELECT list must be made here too.
  std::int64_t* counts[] = {&stats.Rows, &stats.Vehicles, &stats.Dates};
  for (std::size_t i = 0; i < std::size(counts); ++i) {
    auto count = row->int64(i);
    if (!count) return failure(count.error());
    *counts[i] = *count;
  }
  const bool emptyStage = stats.Rows == 0;
  auto positive = countOrEmpty(*row, 3, emptyStage);
  if (!positive) return failure(positive.error());
  stats.Positive = *positive;
  auto zero = countOrEmpty(*row, 4, emptyStage);
  if (!zero) return failure(zero.error());
  stats.Zero = *zero;
  auto total = row->optionalDouble(5);
  if (!total) return failure(total.error());
  // The sum over an empty stage is NULL, which leaves TotalKM at its initial 0.
  if (*total) stats.TotalKM = z9::round(**total);
  return stats;
}

}  // namespace

Status createStage(const Deadline& deadline, Connection& connection, std::string_view collation) {
  // Dropping first lets createStage be repeated in one session; IF EXISTS keeps the first call,
  // with nothing to drop, from failing.
  if (auto dropped = connection.exec(deadline, dropStageSql()); !dropped) {
    return failure(dropped.error());
  }
  if (auto created = connection.exec(deadline, createStageSql(collation)); !created) {
    return failure(created.error());
  }
  return {};
}

Result<stageStats> loadStage(const Deadline& deadline, Connection& connection,
                             const std::string& inputPath, const plateResolution& resolution) {
  auto reader = InputReader::open(inputPath, InputHeader::skip);
  if (!reader) return failure(reader.error());

  auto transaction = connection.begin(deadline);
  if (!transaction) return failure(transaction.error());
  // Declared after the transaction, so its prepared statement is released
  // before the rollback.
  BatchInsert insert(connection, deadline, z9::stageTable, stageColumns, stageBatchRows);
  // Reused: once its texts have grown to fit, refilling them allocates nothing.
  stageRow row;
  for (;;) {
    auto more = reader->next();
    // Two different ends: no value means the record could not be read or checked and the load
    // fails, while a false value means the input is used up.
    if (!more) return failure(more.error());
    if (!*more) break;
    // Counted before the plate is looked up, so the status line shows input records read,
    // including those skipped as unmapped.
    progressRow();
    const InputRecord& record = reader->record();
    const auto mapped = resolution.Mapped.find(record.Plate);
    if (mapped == resolution.Mapped.end()) continue;
    row.VIN.assign(mapped->second);
    row.Plate.assign(record.Plate);
    row.Date.assign(record.Date);
    row.Mileage = record.Mileage;
    if (auto sent = stage(insert, row); !sent) return failure(sent.error());
  }
  // Sends the rows of the last, partly filled batch: with 2500 mapped records, two statements
  // carry 1000 rows each and this one the remaining 500. It must come before the commit, or those
  // rows would be missing from the stage.
  if (auto sent = insert.finish(); !sent) return failure(sent.error());
  if (auto committed = transaction->commit(); !committed) return failure(committed.error());
  // Runs after the commit, so an error here no longer undoes the load.
  return readStageStatistics(deadline, connection);
}
