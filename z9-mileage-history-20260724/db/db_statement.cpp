/*
 * Runs one SQL statement with parameters in either of two ways, chosen when it is prepared. In the
 * first, the server prepares the text, values travel through bind structures, and each network
 * call goes through the session's deadline-bounded run(). In the second, the text is kept and cut
 * at its placeholders, and the values are written into a reusable buffer that is then sent as
 * plain SQL. Callers prepare, bind by zero-based index, then execute or query one row, and may
 * bind and run again. The statement keeps a pointer to its session, which must stay in place for
 * as long as the statement is used.
 */
#include "db/db_statement.h"

#include <chrono>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "db/client_library.h"
#include "db/db_text.h"

namespace {

// A text parameter needs a buffer address even when it is empty.
char emptyText[1] = {'\0'};

}  // namespace

PreparedStatement::PreparedStatement() = default;

PreparedStatement::~PreparedStatement() { close(); }

// Takes the handle and leaves null behind, so just one of the two objects closes it. The bind
// structures hold addresses inside slots_ and lengths_; moving a vector hands over its heap block,
// so those addresses stay valid. Storing these values directly in the object would break that.
PreparedStatement::PreparedStatement(PreparedStatement&& other) noexcept
    : session_(std::exchange(other.session_, nullptr)),
      statement_(std::exchange(other.statement_, nullptr)),
      paramCount_(other.paramCount_),
      binds_(std::move(other.binds_)),
      lengths_(std::move(other.lengths_)),
      slots_(std::move(other.slots_)),
      interpolate_(other.interpolate_),
      text_(std::move(other.text_)),
      placeholders_(std::move(other.placeholders_)),
      params_(std::move(other.params_)),
      buffer_(std::move(other.buffer_)) {}

PreparedStatement& PreparedStatement::operator=(PreparedStatement&& other) noexcept {
  if (this != &other) {
    // The target's own handle has to go first, while session_ still names the session it belongs
    // to; overwriting the members before this would leak it.
    close();
    session_ = std::exchange(other.session_, nullptr);
    statement_ = std::exchange(other.statement_, nullptr);
    paramCount_ = other.paramCount_;
    binds_ = std::move(other.binds_);
    lengths_ = std::move(other.lengths_);
    slots_ = std::move(other.slots_);
    interpolate_ = other.interpolate_;
    text_ = std::move(other.text_);
    placeholders_ = std::move(other.placeholders_);
    params_ = std::move(other.params_);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

// Clears statement_ before anything else, so a repeated close() finds nothing to do. A statement
// that holds a handle reads session_ here, which means the session object must not have been
// destroyed or moved by then.
void PreparedStatement::close() {
  MYSQL_STMT* statement = std::exchange(statement_, nullptr);
  if (statement == nullptr) return;
  // After the connection has gone the handle only holds memory.
  if (session_->handle() == nullptr) {
    mysql_stmt_close(statement);
    return;
  }
  // Closing sends a message to the server, and the destructor has no caller's deadline to pass on,
  // so the wait gets its own limit of two seconds.
  my_bool returned = 0;
  auto ran = session_->run(
      Deadline::after(std::chrono::seconds(2)),
      [&] { return mysql_stmt_close_start(&returned, statement); },
      [&](int events) { return mysql_stmt_close_cont(&returned, statement, events); });
  if (!ran && session_->handle() == nullptr) mysql_stmt_close(statement);
}

// Fails before any allocation when the session is unusable. On every later failure the local
// statement is destroyed on return, and its destructor closes the handle if one was created.
Result<PreparedStatement> PreparedStatement::prepare(Session& session, std::string_view sql,
                                                     const Deadline& deadline,
                                                     bool interpolateParams) {
  if (auto ok = session.usable(deadline); !ok) return failure(ok.error());
  PreparedStatement prepared;
  prepared.session_ = &session;
  if (interpolateParams) {
    prepared.interpolate_ = true;
    prepared.text_ = std::string(sql);
    // Records the byte offset of each '?'. For "SET a=?, b=?" these are 6 and 11, giving a
    // parameter count of 2.
    for (std::size_t at = sql.find('?'); at != std::string_view::npos; at = sql.find('?', at + 1)) {
      prepared.placeholders_.push_back(at);
    }
    prepared.paramCount_ = prepared.placeholders_.size();
    // Until it is bound, a parameter has the integer value 0, the same default the server-prepared
    // branch sets up below.
    prepared.params_.assign(prepared.paramCount_, Param(std::int64_t{0}));
    // Room for the text plus 16 bytes a value, to avoid regrowth for short values: 100 bytes of
    // SQL with 3 parameters reserves 148. Longer values may still make the buffer grow.
    prepared.buffer_.reserve(sql.size() + 16 * prepared.paramCount_);
    return prepared;
  }

  MYSQL* mysql = session.handle();
  prepared.statement_ = mysql_stmt_init(mysql);
  if (prepared.statement_ == nullptr) return failure(session.lastError());
  MYSQL_STMT* statement = prepared.statement_;
  int returned = 0;
  auto ran = session.run(
      deadline,
      [&] { return mysql_stmt_prepare_start(&returned, statement, sql.data(), sql.size()); },
      [&](int events) { return mysql_stmt_prepare_cont(&returned, statement, events); });
  if (!ran) return failure(ran.error());
  if (returned != 0) return failure(session.statementError(statement));

  prepared.paramCount_ = mysql_stmt_param_count(statement);
  prepared.binds_.assign(prepared.paramCount_, MYSQL_BIND{});
  prepared.lengths_.assign(prepared.paramCount_, 0);
  prepared.slots_.assign(prepared.paramCount_, Slot{0});
  // The vectors have reached their final size before their addresses are taken. Resizing slots_ or
  // lengths_ after this loop would leave the binds pointing at freed memory.
  for (std::size_t i = 0; i < prepared.paramCount_; ++i) {
    MYSQL_BIND& bind = prepared.binds_[i];
    bind.buffer_type = MYSQL_TYPE_LONGLONG;
    bind.buffer = &prepared.slots_[i].int64;
    bind.length = &prepared.lengths_[i];
  }
  return prepared;
}

// For a server-prepared statement only the address of the bytes is stored, so the caller must keep
// them alive and unchanged until the statement has run. The index is not checked and must be below
// the parameter count, as in the other bind methods.
void PreparedStatement::bindText(std::size_t index, std::string_view value) {
  if (interpolate_) {
    params_[index] = Param(value);
    return;
  }
  MYSQL_BIND& bind = binds_[index];
  bind.buffer_type = MYSQL_TYPE_STRING;
  bind.buffer = value.empty() ? emptyText : const_cast<char*>(value.data());
  bind.buffer_length = value.size();
  // The client reads the text's length through the pointer that prepare() set to this element, so
  // the text needs no terminator and may contain zero bytes.
  lengths_[index] = value.size();
}

// The value is copied into the statement's own slot, so unlike text it need not outlive the call.
// Type and buffer are set again each time because an earlier bind may have left this parameter as
// text, a double or null.
void PreparedStatement::bindInt64(std::size_t index, std::int64_t value) {
  if (interpolate_) {
    params_[index] = Param(value);
    return;
  }
  MYSQL_BIND& bind = binds_[index];
  slots_[index].int64 = value;
  bind.buffer_type = MYSQL_TYPE_LONGLONG;
  bind.buffer = &slots_[index].int64;
  bind.buffer_length = sizeof(std::int64_t);
  bind.is_unsigned = 0;
}

void PreparedStatement::bindDouble(std::size_t index, double value) {
  if (interpolate_) {
    params_[index] = Param(value);
    return;
  }
  MYSQL_BIND& bind = binds_[index];
  slots_[index].float64 = value;
  bind.buffer_type = MYSQL_TYPE_DOUBLE;
  bind.buffer = &slots_[index].float64;
  bind.buffer_length = sizeof(double);
}

// The type alone tells the client to send NULL; the buffer is not read. A later bind of another
// kind installs a buffer again.
void PreparedStatement::bindNull(std::size_t index) {
  if (interpolate_) {
    params_[index] = Param::null();
    return;
  }
  MYSQL_BIND& bind = binds_[index];
  bind.buffer_type = MYSQL_TYPE_NULL;
  bind.buffer = nullptr;
  bind.buffer_length = 0;
}

void PreparedStatement::bind(std::size_t index, const Param& value) {
  switch (value.kind()) {
    case Param::Kind::text:
      bindText(index, value.text());
      break;
    case Param::Kind::int64:
      bindInt64(index, value.int64());
      break;
    case Param::Kind::float64:
      bindDouble(index, value.float64());
      break;
    case Param::Kind::null:
      bindNull(index);
      break;
  }
}

// Executes the server-prepared form and leaves any result set pending for the caller to fetch or
// free. A failure of the session, such as a passed deadline, arrives in `ran`, while the
// statement's own error arrives in `returned`; both have to be checked.
Status PreparedStatement::run(const Deadline& deadline) {
  if (auto ok = session_->usable(deadline); !ok) return ok;
  if (statement_ == nullptr) return failure("sql: statement is closed");
  // The client library copies the bind array at this call, so it is repeated for each run to pick
  // up types and buffers changed since the last one.
  if (paramCount_ > 0 && mysql_stmt_bind_param(statement_, binds_.data()) != 0) {
    return failure(session_->statementError(statement_));
  }
  MYSQL_STMT* statement = statement_;
  int returned = 0;
  auto ran = session_->run(
      deadline, [&] { return mysql_stmt_execute_start(&returned, statement); },
      [&](int events) { return mysql_stmt_execute_cont(&returned, statement, events); });
  if (!ran) return ran;
  if (returned != 0) return failure(session_->statementError(statement));
  return {};
}

// Rows the server has still to deliver occupy the connection, and other commands on it fail until
// they are read or dropped. This may therefore need the network and takes the deadline.
Status PreparedStatement::freeResult(const Deadline& deadline) {
  MYSQL_STMT* statement = statement_;
  my_bool returned = 0;
  auto ran = session_->run(
      deadline, [&] { return mysql_stmt_free_result_start(&returned, statement); },
      [&](int events) { return mysql_stmt_free_result_cont(&returned, statement, events); });
  if (!ran) return ran;
  if (returned != 0) return failure(session_->statementError(statement));
  return {};
}

// Cuts the text around its placeholders, always giving one piece more than there are parameters:
// "SET a=?, b=?" becomes "SET a=", ", b=" and an empty last piece. The returned view points into
// buffer_, so it lasts only until the next interpolation or until the statement is moved or
// destroyed.
Result<std::string_view> PreparedStatement::interpolatedText() {
  std::vector<std::string_view> pieces;
  pieces.reserve(placeholders_.size() + 1);
  std::size_t start = 0;
  for (std::size_t at : placeholders_) {
    pieces.push_back(std::string_view(text_).substr(start, at - start));
    start = at + 1;
  }
  pieces.push_back(std::string_view(text_).substr(start));
  if (auto written = interpolate(*session_, pieces, params_, buffer_); !written) {
    return failure(written.error());
  }
  return std::string_view(buffer_);
}

Result<ExecResult> PreparedStatement::execute(const Deadline& deadline) {
  if (interpolate_) {
    if (auto ok = session_->usable(deadline); !ok) return failure(ok.error());
    std::vector<std::string_view> pieces;
    pieces.reserve(placeholders_.size() + 1);
    std::size_t start = 0;
    for (std::size_t at : placeholders_) {
      pieces.push_back(std::string_view(text_).substr(start, at - start));
      start = at + 1;
    }
    pieces.push_back(std::string_view(text_).substr(start));
    if (auto written = interpolate(*session_, pieces, params_, buffer_); !written) {
      return failure(written.error());
    }
    return execText(*session_, buffer_, deadline);
  }
  if (auto ran = run(deadline); !ran) return failure(ran.error());
  ExecResult result;
  result.affectedRows = mysql_stmt_affected_rows(statement_);
  result.lastInsertId = mysql_stmt_insert_id(statement_);
  // A field count above zero means the statement produced a result set, as a SELECT does. Its rows
  // are not wanted here but must be released before the connection can serve another command.
  if (mysql_stmt_field_count(statement_) > 0) {
    if (auto freed = freeResult(deadline); !freed) return failure(freed.error());
  }
  return result;
}

Result<Row> PreparedStatement::queryRow(const Deadline& deadline, bool columnsWithAlias,
                                        std::shared_ptr<const TimeZone> zone) {
  if (interpolate_) {
    if (auto ok = session_->usable(deadline); !ok) return failure(ok.error());
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t at : placeholders_) {
      pieces.push_back(std::string_view(text_).substr(start, at - start));
      start = at + 1;
    }
    pieces.push_back(std::string_view(text_).substr(start));
    if (auto written = interpolate(*session_, pieces, params_, buffer_); !written) {
      return failure(written.error());
    }
    auto rows = queryText(*session_, buffer_, deadline, std::move(zone), columnsWithAlias);
    if (!rows) return failure(rows.error());
    return firstRow(*rows);
  }
  if (auto ran = run(deadline); !ran) return failure(ran.error());
  auto row = fetchFirstRow(deadline, columnsWithAlias);
  // Releases the result even when fetching failed, for instance on an empty result, so the
  // connection stays usable. This is skipped when the session was aborted during the fetch, since
  // the handle is then null.
  if (session_->handle() != nullptr && mysql_stmt_field_count(statement_) > 0) {
    // A failed release is reported only when a row was obtained; otherwise the earlier fetch error
    // is kept.
    if (auto freed = freeResult(deadline); !freed && row) return failure(freed.error());
  }
  return row;
}

// Expects run() to have succeeded and leaves freeing the statement's result to queryRow(). A
// statement without a result set, such as an UPDATE, gives the same "no rows" error as an empty
// one.
Result<Row> PreparedStatement::fetchFirstRow(const Deadline& deadline, bool columnsWithAlias) {
  MYSQL_RES* metadata = mysql_stmt_result_metadata(statement_);
  if (metadata == nullptr) return failure("sql: no rows in result set");
  std::vector<Column> columns =
      describeColumns(mysql_fetch_fields(metadata), mysql_num_fields(metadata), columnsWithAlias);
  // This frees only the column descriptions; the rows still belong to the statement.
  mysql_free_result(metadata);

  // Integers and floats arrive in binary; every other type as its text.
  const std::size_t count = columns.size();
  // All these vectors get their full size at once, because the binds keep addresses of their
  // elements until the fetch is done.
  std::vector<MYSQL_BIND> binds(count, MYSQL_BIND{});
  std::vector<Slot> slots(count, Slot{0});
  std::vector<std::string> texts(count);
  std::vector<unsigned long> lengths(count, 0);
  std::vector<my_bool> nulls(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    MYSQL_BIND& bind = binds[i];
    bind.length = &lengths[i];
    bind.is_null = &nulls[i];
    if (isInteger(columns[i].type)) {
      bind.buffer_type = MYSQL_TYPE_LONGLONG;
      bind.buffer = &slots[i].int64;
      bind.is_unsigned = columns[i].isUnsigned ? 1 : 0;
    } else if (isFloatingPoint(columns[i].type)) {
      bind.buffer_type = MYSQL_TYPE_DOUBLE;
      bind.buffer = &slots[i].float64;
    } else {
      texts[i].resize(64);
      bind.buffer_type = MYSQL_TYPE_STRING;
      bind.buffer = texts[i].data();
      bind.buffer_length = texts[i].size();
    }
  }
  if (count > 0 && mysql_stmt_bind_result(statement_, binds.data()) != 0) {
    return failure(session_->statementError(statement_));
  }
  MYSQL_STMT* statement = statement_;
  int returned = 0;
  auto ran = session_->run(
      deadline, [&] { return mysql_stmt_fetch_start(&returned, statement); },
      [&](int events) { return mysql_stmt_fetch_cont(&returned, statement, events); });
  if (!ran) return failure(ran.error());
  if (returned == MYSQL_NO_DATA) return failure("sql: no rows in result set");
  // Truncation is no error here: it means a text was longer than its first buffer, and the loop
  // below fetches it again.
  if (returned != 0 && returned != MYSQL_DATA_TRUNCATED) {
    return failure(session_->statementError(statement));
  }

  std::vector<std::optional<std::string>> values(count);
  for (std::size_t i = 0; i < count; ++i) {
    // A NULL column stays an empty optional, which keeps it distinct from an empty string.
    if (nulls[i]) continue;
    const MYSQL_BIND& bind = binds[i];
    if (bind.buffer_type == MYSQL_TYPE_LONGLONG) {
      // The slot is signed, so an unsigned column needs the cast back: 18446744073709551615 lies
      // in the slot as -1.
      values[i] = bind.is_unsigned ? fmt::format("{}", static_cast<std::uint64_t>(slots[i].int64))
                                   : fmt::format("{}", slots[i].int64);
    } else if (bind.buffer_type == MYSQL_TYPE_DOUBLE) {
      values[i] = fmt::format("{}", slots[i].float64);
    } else {
      // The client stores the full length even when it cuts the value. A 200-byte text leaves 64
      // bytes in the buffer and 200 in lengths[i], so the string grows to 200 and is read again
      // from offset 0; a text of exactly 64 bytes fits.
      if (lengths[i] > texts[i].size()) {
        // Too long for the first buffer: fetch the whole value again.
        texts[i].resize(lengths[i]);
        // A separate bind is needed because resizing may have moved the string away from the
        // address in binds[i]. The current row is already in client memory, so this call needs no
        // deadline.
        MYSQL_BIND whole{};
        whole.buffer_type = MYSQL_TYPE_STRING;
        whole.buffer = texts[i].data();
        whole.buffer_length = texts[i].size();
        whole.length = &lengths[i];
        if (mysql_stmt_fetch_column(statement_, &whole, static_cast<unsigned>(i), 0) != 0) {
          return failure(session_->statementError(statement_));
        }
      }
      // Cuts off the unused tail of the buffer: a 5-byte value in the 64-byte string becomes 5
      // bytes.
      values[i] = texts[i].substr(0, lengths[i]);
    }
  }
  return Row(std::move(columns), std::move(values));
}
