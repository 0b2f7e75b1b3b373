#include "db/batch_insert.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "status/progress.h"

namespace {

// "(?,?,...)" for one row of `columns` parameters.
std::string rowPlaceholders(std::size_t columns) {
  std::string tuple(2 * columns + 1, '?');
  tuple.front() = '(';
  for (std::size_t i = 1; i < columns; ++i) tuple[2 * i] = ',';
  tuple.back() = ')';
  return tuple;
}

}  // namespace

BatchInsert::BatchInsert(Connection& connection, const Deadline& deadline, std::string_view table,
                         const std::vector<std::string>& columns, std::size_t rowsPerStatement)
    : connection_(connection),
      deadline_(deadline),
      head_(fmt::format("INSERT INTO {} ({}) VALUES ", table, fmt::join(columns, ", "))),
      tuple_(rowPlaceholders(columns.size())),
      perRow_(columns.size()),
      rowsPerStatement_(rowsPerStatement),
      texts_(columns.size() * rowsPerStatement),
      nulls_(columns.size() * rowsPerStatement) {}

std::string BatchInsert::statement(std::size_t rows) const {
  std::string sql = head_;
  sql.reserve(head_.size() + rows * (tuple_.size() + 1));
  for (std::size_t i = 0; i < rows; ++i) {
    if (i > 0) sql += ',';
    sql += tuple_;
  }
  return sql;
}

void BatchInsert::add(std::optional<std::string_view> value) {
  nulls_[filled_] = !value;
  if (value) {
    texts_[filled_].assign(*value);
  } else {
    texts_[filled_].clear();
  }
  ++filled_;
}

Status BatchInsert::endRow() {
  progressRow();
  if (filled_ == texts_.size()) return flush();
  return {};
}

Status BatchInsert::finish() { return flush(); }

Status BatchInsert::flush() {
  if (filled_ == 0) return {};
  const std::size_t rows = filled_ / perRow_;
  if (rows == rowsPerStatement_) {
    if (!full_) {
      auto prepared = connection_.prepare(deadline_, statement(rows));
      if (!prepared) return failure(prepared.error());
      full_.emplace(std::move(*prepared));
    }
    for (std::size_t i = 0; i < filled_; ++i) {
      if (nulls_[i]) {
        full_->bindNull(i);
      } else {
        full_->bindText(i, texts_[i]);
      }
    }
    if (auto sent = full_->execute(deadline_); !sent) return failure(sent.error());
  } else {
    std::vector<Param> params;
    params.reserve(filled_);
    for (std::size_t i = 0; i < filled_; ++i) {
      params.push_back(nulls_[i] ? Param::null() : Param(texts_[i]));
    }
    if (auto sent = connection_.exec(deadline_, statement(rows), params); !sent) {
      return failure(sent.error());
    }
  }
  filled_ = 0;
  return {};
}
