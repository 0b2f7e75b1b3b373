#pragma once
// A statement prepared once and executed many times with new parameter
// values, for the hot path of the load: the buffers for the values are
// reserved when it is prepared and refilled for each execution, so that an
// execution allocates nothing per parameter.
//
// Values go to the server in binary form with their types (text as
// MYSQL_TYPE_STRING, integers as MYSQL_TYPE_LONGLONG, floats as
// MYSQL_TYPE_DOUBLE). When the connection interpolates parameters, nothing
// is prepared on the server: each execution writes the values into the
// statement text (see interpolate in db_text.h) and sends that.
//
// A statement must not outlive its connection.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/client_handles.h"
#include "db/db_rows.h"
#include "db/db_session.h"
#include "db/db_types.h"
#include "platform/error.h"

class StatementRows;

class PreparedStatement {
 public:
  PreparedStatement();
  // Releases the statement on the server, waiting a couple of seconds at
  // most.
  ~PreparedStatement();
  PreparedStatement(PreparedStatement&& other) noexcept;
  PreparedStatement& operator=(PreparedStatement&& other) noexcept;
  PreparedStatement(const PreparedStatement&) = delete;
  PreparedStatement& operator=(const PreparedStatement&) = delete;

  // Prepares `sql`, whose "?" placeholders take the parameters. Fails with
  // the server's error, e.g. for a syntax error or an unknown table.
  [[nodiscard]] static Result<PreparedStatement> prepare(Session& session, std::string_view sql,
                                                         const Deadline& deadline,
                                                         bool interpolateParams);

  [[nodiscard]] std::size_t paramCount() const { return paramCount_; }

  // Set the value of parameter `index` (from 0) for the following
  // executions. A text is borrowed: its bytes must stay alive until the
  // execution that uses them returns. Every parameter must be set before
  // the first execution.
  void bindText(std::size_t index, std::string_view value);
  void bindInt64(std::size_t index, std::int64_t value);
  void bindDouble(std::size_t index, double value);
  void bindNull(std::size_t index);
  void bind(std::size_t index, const Param& value);

  // Runs the statement with the values set, discarding any rows it returns.
  [[nodiscard]] Result<ExecResult> execute(const Deadline& deadline);

  // Runs the statement and copies out its first row, discarding the rest.
  // Fails with "sql: no rows in result set" when it returns none.
  [[nodiscard]] Result<Row> queryRow(const Deadline& deadline, bool columnsWithAlias,
                                     std::shared_ptr<const TimeZone> zone);

 private:
  union Slot {
    std::int64_t int64;
    double float64;
  };

  friend class StatementRows;

  [[nodiscard]] Status run(const Deadline& deadline);
  // The text with the values written in, for a connection that interpolates
  // parameters; it views buffer_.
  [[nodiscard]] Result<std::string_view> interpolatedText();
  [[nodiscard]] Result<Row> fetchFirstRow(const Deadline& deadline, bool columnsWithAlias);
  [[nodiscard]] Status freeResult(const Deadline& deadline);
  void close();

  Session* session_ = nullptr;
  MYSQL_STMT* statement_ = nullptr;
  std::size_t paramCount_ = 0;
  // Server-side preparation.
  std::vector<MYSQL_BIND> binds_;
  std::vector<unsigned long> lengths_;
  std::vector<Slot> slots_;
  // Interpolation: the statement text, the offsets of its placeholders, the
  // values and the text buffer reused by every execution.
  bool interpolate_ = false;
  std::string text_;
  std::vector<std::size_t> placeholders_;
  std::vector<Param> params_;
  std::string buffer_;
};
