#pragma once
// Results of queries: a result streamed row by row from the server, and a
// single row copied out of a result for reading into numbers.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/client_handles.h"
#include "db/db_session.h"
#include "db/db_types.h"
#include "platform/error.h"
#include "platform/time_zone.h"

// A result being read from the server one row at a time; only the current
// row is held. While it is open its connection serves nothing else. Closing
// it (explicitly or on destruction) reads and discards the rows left, bound
// by the query's deadline; when that deadline has passed, the connection is
// torn down instead. Must not outlive its connection.
class Rows {
 public:
  // Rows of a statement that returned none: no columns, no rows.
  Rows() = default;
  Rows(Session& session, MYSQL_RES* result, const Deadline& deadline,
       std::shared_ptr<const TimeZone> zone, bool columnsWithAlias);
  ~Rows();
  Rows(Rows&& other) noexcept;
  Rows& operator=(Rows&& other) noexcept;
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;

  [[nodiscard]] const std::vector<Column>& columns() const { return columns_; }

  // Moves to the next row. False at the end of the rows and when reading
  // failed; error() then tells which.
  [[nodiscard]] bool next();

  // The values of the current row, one per column; valid until next().
  [[nodiscard]] std::span<const Value> values() const { return values_; }

  // The error that ended the rows: a network or server failure, the
  // deadline, or a time value the server sent in a form that does not read.
  [[nodiscard]] Status error() const;

  // Discards the rows left. Fails when that fails; closing twice is
  // harmless.
  Status close();

 private:
  Session* session_ = nullptr;
  MYSQL_RES* result_ = nullptr;
  Deadline deadline_{Deadline::Clock::time_point::max()};
  std::shared_ptr<const TimeZone> zone_;
  std::vector<Column> columns_;
  std::vector<Value> values_;
  std::optional<Error> error_;
  bool done_ = true;
};

// One row of a result, copied, for reading into counts and optional numbers.
class Row {
 public:
  Row(std::vector<Column> columns, std::vector<std::optional<std::string>> values)
      : columns_(std::move(columns)), values_(std::move(values)) {}

  [[nodiscard]] const std::vector<Column>& columns() const { return columns_; }
  [[nodiscard]] std::size_t size() const { return values_.size(); }
  // The value's bytes as the server sent them; empty for NULL.
  [[nodiscard]] const std::optional<std::string>& value(std::size_t index) const {
    return values_[index];
  }

  // The value as a signed 64-bit integer. Fails for NULL with
  // "sql: Scan error on column index %d, name %q: converting NULL to int64
  // is unsupported" (index from 0, name quoted), and for a value that is no
  // integer or does not fit with the same prefix and "converting
  // driver.Value type []uint8 (%q) to a int64: invalid syntax" or "value out
  // of range".
  [[nodiscard]] Result<std::int64_t> int64(std::size_t index) const;

  // The value as a 64-bit floating-point number, empty for NULL. DECIMAL
  // values are parsed from their text to the nearest double. Fails, with the
  // prefix above, for a value that is no number.
  [[nodiscard]] Result<std::optional<double>> optionalDouble(std::size_t index) const;

  // Reads the row into `targets` in column order; each is a std::int64_t or
  // a std::optional<double>. Fails with the first conversion error, or with
  // "sql: expected %d destination arguments in Scan, not %d" when the
  // number of targets differs from the number of columns.
  template <class... Targets>
  [[nodiscard]] Status scan(Targets&... targets) const;

 private:
  Status scanInto(std::size_t index, std::int64_t& target) const;
  Status scanInto(std::size_t index, std::optional<double>& target) const;

  std::vector<Column> columns_;
  std::vector<std::optional<std::string>> values_;
};

template <class... Targets>
Status Row::scan(Targets&... targets) const {
  if (sizeof...(Targets) != values_.size()) {
    return failure("sql: expected " + std::to_string(values_.size()) +
                   " destination arguments in Scan, not " + std::to_string(sizeof...(Targets)));
  }
  Status status;
  std::size_t index = 0;
  // Stops at the first failure, like a scan of each target in turn.
  (void)((status = scanInto(index++, targets), status.has_value()) && ...);
  return status;
}
