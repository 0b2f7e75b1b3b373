#pragma once
// The values that travel between the run and the database client:
// statement parameters, result columns and the values of a result row.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/column_type.h"
#include "db/time_value.h"

// A statement parameter: a text, a signed 64-bit integer, a 64-bit
// floating-point number or NULL. A text parameter borrows its bytes, which
// must stay alive until the call that takes the parameter returns.
class Param {
 public:
  enum class Kind { text, int64, float64, null };

  [[nodiscard]] static Param null() {
    Param param(std::int64_t{0});
    param.kind_ = Kind::null;
    return param;
  }

  Param(std::string_view text) : kind_(Kind::text), text_(text) {}
  Param(const char* text) : Param(std::string_view(text)) {}
  Param(const std::string& text) : Param(std::string_view(text)) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Param(T value) : kind_(Kind::int64), int64_(static_cast<std::int64_t>(value)) {}
  Param(double value) : kind_(Kind::float64), float64_(value) {}

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::string_view text() const { return text_; }
  [[nodiscard]] std::int64_t int64() const { return int64_; }
  [[nodiscard]] double float64() const { return float64_; }

 private:
  Kind kind_;
  std::string_view text_;
  std::int64_t int64_ = 0;
  double float64_ = 0;
};

// A column of a result as the server describes it.
struct Column {
  // The column's name, or "alias.name" when the connection reads columns
  // with their table alias and the column comes from a table.
  std::string name;
  ColumnType type = ColumnType::other;
  bool isUnsigned = false;
  // The column is declared NOT NULL.
  bool notNull = false;

  // DATE, DATETIME and TIMESTAMP: read as time values when the connection
  // reads time values.
  [[nodiscard]] bool isTime() const { return ::isTime(type); }
};

// One value of the current row of a result, borrowed from the result until
// it moves to the next row.
struct Value {
  // The bytes the server sent; empty for NULL.
  std::string_view bytes;
  bool isNull = false;
  // For a time column on a connection that reads time values: the instant
  // of the wall-clock reading in the connection's zone.
  TimeValue time;
};

// What a statement that returns no rows reports.
struct ExecResult {
  std::uint64_t affectedRows = 0;
  std::uint64_t lastInsertId = 0;
};
