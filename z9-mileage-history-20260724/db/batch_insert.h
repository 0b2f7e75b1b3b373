#pragma once
// Rows into one table in multi-row INSERTs, as the stage is loaded: every
// full statement through one prepared statement, the last, shorter one on
// its own. Values are bound as text or NULL, and the server converts them
// to the columns' types as it would convert the same literals.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_client.h"
#include "platform/error.h"

class BatchInsert {
 public:
  // `columns` are SQL identifiers as they go into the statement. Borrows
  // the connection and the deadline, which must outlive the insert.
  BatchInsert(Connection& connection, const Deadline& deadline, std::string_view table,
              const std::vector<std::string>& columns, std::size_t rowsPerStatement);

  // The next value of the row being built; empty for NULL. A row is whole
  // after one value per column.
  void add(std::optional<std::string_view> value);

  // Ends the row; sends the statement once it holds rowsPerStatement rows.
  // Fails with the server's error.
  [[nodiscard]] Status endRow();

  // Sends the rows left. Fails with the server's error.
  [[nodiscard]] Status finish();

 private:
  [[nodiscard]] Status flush();
  [[nodiscard]] std::string statement(std::size_t rows) const;

  Connection& connection_;
  const Deadline& deadline_;
  std::string head_;   // "INSERT INTO t (a, b) VALUES "
  std::string tuple_;  // "(?,?)"
  std::size_t perRow_;
  std::size_t rowsPerStatement_;
  // Values of the rows waiting, reused from one statement to the next.
  std::vector<std::string> texts_;
  std::vector<bool> nulls_;
  std::size_t filled_ = 0;
  std::optional<PreparedStatement> full_;
};
