#pragma once
// The rows of a statement with parameters, streamed one at a time as Rows
// streams a text result, and handed out in the same form: each value as the
// text the server would have sent for it (integers and floats in decimal,
// the shortest text that reads back the same, dates and times as
// "YYYY-MM-DD hh:mm:ss.ffffff"), so that a value reads the same whichever
// way its statement went to the server.
//
// The rows own their prepared statement; while they are open the connection
// serves nothing else. Closing them (explicitly or on destruction) discards
// the rows left, bound by the query's deadline; when that deadline has
// passed, the connection is torn down instead. They must not outlive the
// connection.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/client_handles.h"
#include "db/db_rows.h"
#include "db/db_session.h"
#include "db/db_statement.h"
#include "db/db_types.h"
#include "platform/error.h"
#include "platform/time_zone.h"

class StatementRows {
 public:
  StatementRows();
  ~StatementRows();
  StatementRows(StatementRows&& other) noexcept;
  StatementRows& operator=(StatementRows&& other) noexcept;
  StatementRows(const StatementRows&) = delete;
  StatementRows& operator=(const StatementRows&) = delete;

  // Executes `statement`, whose parameters are all set, and takes it over.
  // Fails with the statement's error.
  [[nodiscard]] static Result<StatementRows> run(PreparedStatement statement, Session& session,
                                                 const Deadline& deadline,
                                                 std::shared_ptr<const TimeZone> zone,
                                                 bool columnsWithAlias);

  [[nodiscard]] const std::vector<Column>& columns() const;

  // Moves to the next row. False at the end of the rows and when reading
  // failed; error() then tells which.
  [[nodiscard]] bool next();

  // The values of the current row, one per column; valid until next().
  [[nodiscard]] std::span<const Value> values() const;

  // The error that ended the rows, if any.
  [[nodiscard]] Status error() const;

  // Discards the rows left; closing twice is harmless.
  Status close();

 private:
  [[nodiscard]] bool fail(Error error);
  [[nodiscard]] Status convert();

  PreparedStatement statement_;  // declared first: closed last
  // A statement whose values were written into its text on the client.
  std::optional<Rows> text_;

  Session* session_ = nullptr;
  MYSQL_STMT* handle_ = nullptr;
  Deadline deadline_{Deadline::Clock::time_point::max()};
  std::shared_ptr<const TimeZone> zone_;
  std::vector<Column> columns_;
  std::vector<MYSQL_BIND> binds_;
  std::vector<unsigned long> lengths_;
  std::vector<char> nulls_;  // the client library's my_bool
  std::vector<std::int64_t> integers_;
  std::vector<double> doubles_;
  std::vector<float> floats_;
  std::vector<MYSQL_TIME> times_;
  std::vector<std::vector<char>> buffers_;
  std::vector<std::string> texts_;
  std::vector<Value> values_;
  std::optional<Error> error_;
  bool done_ = true;
};
