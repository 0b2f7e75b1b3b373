#pragma once
// Statements over many rows at once: the text of a multi-row statement
// (a head, one placeholder tuple per row, a tail), and BatchInsert, which
// sends rows into one table in multi-row INSERTs: every full statement
// through one prepared statement, the last, shorter one on its own.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_client.h"
#include "platform/error.h"

// How a statement spells its rows: "(?,?),(?,?)" (compact) or
// "(?, ?), (?, ?)" (spaced). Each program keeps the spelling it has always
// sent.
enum class RowSpelling { compact, spaced };

// `rows` tuples of `columns` placeholders each, joined as `spelling` says.
[[nodiscard]] std::string placeholderRows(std::size_t columns, std::size_t rows, RowSpelling spelling);

// A statement over `rows` rows: head, the rows' placeholders, tail.
struct MultiRowStatement {
  std::string head;  // "INSERT INTO t (a, b) VALUES ", "DELETE FROM t WHERE (a, b) IN ("
  std::size_t columns = 0;
  RowSpelling spelling = RowSpelling::compact;
  std::string tail;  // "", ")", " ON DUPLICATE KEY UPDATE ..."

  // "INSERT INTO table (a, b) VALUES " as the head, the columns joined by ", ".
  [[nodiscard]] static MultiRowStatement insertInto(std::string_view table,
                                                    std::span<const std::string_view> columns,
                                                    RowSpelling spelling, std::string tail = {});
  [[nodiscard]] static MultiRowStatement insertInto(std::string_view table,
                                                    std::span<const std::string> columns,
                                                    RowSpelling spelling = RowSpelling::compact,
                                                    std::string tail = {});

  [[nodiscard]] std::string text(std::size_t rows) const;
};

// Rows into one table, compactly spelled. Values are bound as text, NULL or
// a double; the server converts them to the columns' types as it would
// convert the same literals.
class BatchInsert {
 public:
  // `columns` are SQL identifiers as they go into the statement. Borrows
  // the connection and the deadline, which must outlive the insert; a
  // transaction the rows go through must too, so the prepared statement is
  // released before its rollback.
  BatchInsert(Connection& connection, const Deadline& deadline, std::string_view table,
              std::span<const std::string> columns, std::size_t rowsPerStatement);

  // The next value of the row being built; empty for NULL. A row is whole
  // after one value per column.
  void add(std::optional<std::string_view> value);
  void addDouble(double value);

  // Ends the row; sends the statement once it holds rowsPerStatement rows.
  // Fails with the server's error.
  [[nodiscard]] Status endRow();

  // Sends the rows left. Fails with the server's error.
  [[nodiscard]] Status finish();

 private:
  enum class Kind : unsigned char { text, null, float64 };

  [[nodiscard]] Status flush();

  Connection& connection_;
  const Deadline& deadline_;
  MultiRowStatement statement_;
  std::size_t rowsPerStatement_;
  // Values of the rows waiting, reused from one statement to the next, so
  // that once the texts have grown to fit, refilling them allocates nothing.
  std::vector<std::string> texts_;
  std::vector<double> doubles_;
  std::vector<Kind> kinds_;
  std::size_t filled_ = 0;
  std::optional<PreparedStatement> full_;
};
