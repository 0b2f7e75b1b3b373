#include "staging/staging.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "facts/import_constants.h"
#include "input/input.h"
#include "status/progress.h"

namespace {

constexpr std::string_view insertGroup = "(?,?,?,?)";

}  // namespace

const std::string& dropStageSql() {
  static const std::string text = fmt::format("DROP TEMPORARY TABLE IF EXISTS {}", z9::stageTable);
  return text;
}

const std::string& createStageSql() {
  static const std::string text = fmt::format(
      "CREATE TEMPORARY TABLE {stage} ("
      "vin varchar(32) NOT NULL, "
      "plate varchar(32) NOT NULL, "
      "stat_date date NOT NULL, "
      "daily_mileage_km decimal(18,3) NOT NULL, "
      "PRIMARY KEY (vin, stat_date), "
      "KEY idx_tmp_plate (plate), "
      "KEY idx_tmp_date (stat_date)"
      ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci",
      fmt::arg("stage", z9::stageTable));
  return text;
}

const std::string& stageStatisticsSql() {
  static const std::string text = fmt::format(
      "SELECT COUNT(*), COUNT(DISTINCT vin), COUNT(DISTINCT stat_date), "
      "SUM(daily_mileage_km > 0), SUM(daily_mileage_km = 0), SUM(daily_mileage_km) "
      "FROM {stage}",
      fmt::arg("stage", z9::stageTable));
  return text;
}

std::string stageInsertSql(std::size_t rows) {
  static const std::string insertPrefix =
      fmt::format("INSERT INTO {} (vin, plate, stat_date, daily_mileage_km) VALUES ", z9::stageTable);
  std::string text;
  text.reserve(insertPrefix.size() + rows * (insertGroup.size() + 1));
  text.append(insertPrefix);
  for (std::size_t i = 0; i < rows; ++i) {
    if (i > 0) text.push_back(',');
    text.append(insertGroup);
  }
  return text;
}

namespace {

// Rows waiting for their insert. The rows' strings are kept across flushes,
// so once they have grown to fit, refilling them allocates nothing.
class Batch {
 public:
  Batch() : rows_(stageBatchRows) {}

  void add(std::string_view vin, std::string_view plate, std::string_view date, double mileage) {
    stageRow& row = rows_[size_++];
    row.VIN.assign(vin);
    row.Plate.assign(plate);
    row.Date.assign(date);
    row.Mileage = mileage;
  }

  [[nodiscard]] bool full() const { return size_ == rows_.size(); }
  [[nodiscard]] std::span<const stageRow> rows() const {
    return std::span<const stageRow>(rows_).first(size_);
  }
  void clear() { size_ = 0; }

 private:
  std::vector<stageRow> rows_;
  std::size_t size_ = 0;
};

// Sends the batch's rows in one insert through the load's transaction and
// empties the batch; on failure the batch is left as it was. Full batches
// reuse `full`, prepared at the first of them; a shorter one, the last of a
// load, gets a statement of its own.
Status flushBatch(Batch& batch, Transaction& transaction, const Deadline& deadline,
                  std::optional<PreparedStatement>& full) {
  const std::span<const stageRow> rows = batch.rows();
  if (rows.empty()) return {};
  Connection& connection = transaction.connection();

  if (batch.full()) {
    if (!full) {
      auto prepared = connection.prepare(deadline, stageInsertSql(rows.size()));
      if (!prepared) return failure(prepared.error());
      full.emplace(std::move(*prepared));
    }
    std::size_t index = 0;
    for (const stageRow& row : rows) {
      full->bindText(index++, row.VIN);
      full->bindText(index++, row.Plate);
      full->bindText(index++, row.Date);
      full->bindDouble(index++, row.Mileage);
    }
    if (auto sent = full->execute(deadline); !sent) return failure(sent.error());
    batch.clear();
    return {};
  }

  std::vector<Param> params;
  params.reserve(4 * rows.size());
  for (const stageRow& row : rows) {
    params.emplace_back(row.VIN);
    params.emplace_back(row.Plate);
    params.emplace_back(row.Date);
    params.emplace_back(row.Mileage);
  }
  if (auto sent = connection.exec(deadline, stageInsertSql(rows.size()), params); !sent) {
    return failure(sent.error());
  }
  batch.clear();
  return {};
}

// A SUM over no rows is NULL; over an empty stage it counts as zero. Any
// other NULL is left to the row's own conversion error.
Result<std::int64_t> countOrEmpty(const Row& row, std::size_t index, bool emptyStage) {
  if (emptyStage && !row.value(index).has_value()) return 0;
  return row.int64(index);
}

Result<stageStats> readStageStatistics(const Deadline& deadline, Connection& connection) {
  progressStep(ProgressStep::stageTotals);
  auto row = connection.queryRow(deadline, stageStatisticsSql());
  if (!row) return failure(row.error());
  stageStats stats;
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
  if (*total) stats.TotalKM = z9::round(**total);
  return stats;
}

}  // namespace

Status createStage(const Deadline& deadline, Connection& connection) {
  if (auto dropped = connection.exec(deadline, dropStageSql()); !dropped) {
    return failure(dropped.error());
  }
  if (auto created = connection.exec(deadline, createStageSql()); !created) {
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
  // Declared after the transaction, so it is released before the rollback.
  std::optional<PreparedStatement> fullInsert;
  Batch batch;
  for (;;) {
    auto more = reader->next();
    if (!more) return failure(more.error());
    if (!*more) break;
    progressRow();
    const InputRecord& record = reader->record();
    const auto mapped = resolution.Mapped.find(record.Plate);
    if (mapped == resolution.Mapped.end()) continue;
    batch.add(mapped->second, record.Plate, record.Date, record.Mileage);
    if (batch.full()) {
      if (auto flushed = flushBatch(batch, *transaction, deadline, fullInsert); !flushed) {
        return failure(flushed.error());
      }
    }
  }
  if (auto flushed = flushBatch(batch, *transaction, deadline, fullInsert); !flushed) {
    return failure(flushed.error());
  }
  if (auto committed = transaction->commit(); !committed) return failure(committed.error());
  return readStageStatistics(deadline, connection);
}
