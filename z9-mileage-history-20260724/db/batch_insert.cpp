/*
 * Builds the text of multi-row statements and sends rows through them in batches. BatchInsert
 * keeps the waiting values in flat arrays with one slot per placeholder, row after row, and
 * filled_ is the next free slot. Callers give one value per column, call endRow after each row,
 * and call finish once at the end; without it the last partial batch is not sent.
 */
#include "db/batch_insert.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace {

// "(?,?,?)" or "(?, ?, ?)".
std::string tuple(std::size_t columns, RowSpelling spelling) {
  const std::string_view comma = spelling == RowSpelling::compact ? "," : ", ";
  std::string text = "(";
  for (std::size_t i = 0; i < columns; ++i) {
    if (i > 0) text += comma;
    text += '?';
  }
  text += ')';
  return text;
}

}  // namespace

std::string placeholderRows(std::size_t columns, std::size_t rows, RowSpelling spelling) {
  const std::string one = tuple(columns, spelling);
  const std::string_view comma = spelling == RowSpelling::compact ? "," : ", ";
  std::string text;
  // Room for one separator more than is used: two compact rows of three columns take 15
  // characters, and 2 * (7 + 1) = 16 are reserved.
  text.reserve(rows * (one.size() + comma.size()));
  for (std::size_t i = 0; i < rows; ++i) {
    if (i > 0) text += comma;
    text += one;
  }
  return text;
}

MultiRowStatement MultiRowStatement::insertInto(std::string_view table,
                                                std::span<const std::string_view> columns,
                                                RowSpelling spelling, std::string tail) {
  return {fmt::format("INSERT INTO {} ({}) VALUES ", table, fmt::join(columns, ", ")), columns.size(),
          spelling, std::move(tail)};
}

MultiRowStatement MultiRowStatement::insertInto(std::string_view table, std::span<const std::string> columns,
                                                RowSpelling spelling, std::string tail) {
  // The views point into the caller's strings, which is enough because the head is formatted
  // before this returns.
  const std::vector<std::string_view> names(columns.begin(), columns.end());
  return insertInto(table, names, spelling, std::move(tail));
}

std::string MultiRowStatement::text(std::size_t rows) const {
  return head + placeholderRows(columns, rows, spelling) + tail;
}

BatchInsert::BatchInsert(Connection& connection, const Deadline& deadline, std::string_view table,
                         std::span<const std::string> columns, std::size_t rowsPerStatement)
    : connection_(connection),
      deadline_(deadline),
      statement_(MultiRowStatement::insertInto(table, columns)),
      rowsPerStatement_(rowsPerStatement),
      texts_(columns.size() * rowsPerStatement),
      doubles_(columns.size() * rowsPerStatement),
      kinds_(columns.size() * rowsPerStatement) {}

// Needs a free slot, which calling endRow after each full row ensures. The text is copied into the
// slot, so the caller's bytes need to last only for the call.
void BatchInsert::add(std::optional<std::string_view> value) {
  if (value) {
    kinds_[filled_] = Kind::text;
    texts_[filled_].assign(*value);
  } else {
    kinds_[filled_] = Kind::null;
    texts_[filled_].clear();
  }
  ++filled_;
}

void BatchInsert::addDouble(double value) {
  kinds_[filled_] = Kind::float64;
  doubles_[filled_] = value;
  ++filled_;
}

Status BatchInsert::endRow() {
  // With 3 columns and 2 rows per statement there are 6 slots, so the second row's end sends the
  // batch.
  if (filled_ == kinds_.size()) return flush();
  return {};
}

Status BatchInsert::finish() { return flush(); }

Status BatchInsert::flush() {
  // When the row count is an exact multiple of the batch size, finish finds nothing waiting and
  // sends no statement.
  if (filled_ == 0) return {};
  const std::size_t rows = filled_ / statement_.columns;
  if (rows == rowsPerStatement_) {
    // Prepared at the first full batch and kept for later ones, so an insert that never fills a
    // batch prepares nothing.
    if (!full_) {
      auto prepared = connection_.prepare(deadline_, statement_.text(rows));
      if (!prepared) return failure(prepared.error());
      full_.emplace(std::move(*prepared));
    }
    for (std::size_t i = 0; i < filled_; ++i) {
      switch (kinds_[i]) {
        case Kind::text: full_->bindText(i, texts_[i]); break;
        case Kind::null: full_->bindNull(i); break;
        case Kind::float64: full_->bindDouble(i, doubles_[i]); break;
      }
    }
    if (auto sent = full_->execute(deadline_); !sent) return failure(sent.error());
  } else {
    // A shorter batch has fewer placeholders than the prepared text, so it gets its own statement
    // with exactly as many parameters as values.
    std::vector<Param> params;
    params.reserve(filled_);
    for (std::size_t i = 0; i < filled_; ++i) {
      switch (kinds_[i]) {
        case Kind::text: params.emplace_back(texts_[i]); break;
        case Kind::null: params.push_back(Param::null()); break;
        case Kind::float64: params.emplace_back(doubles_[i]); break;
      }
    }
    if (auto sent = connection_.exec(deadline_, statement_.text(rows), params); !sent) {
      return failure(sent.error());
    }
  }
  // Reached only after a successful send; after a failure the values still count as waiting.
  filled_ = 0;
  return {};
}
