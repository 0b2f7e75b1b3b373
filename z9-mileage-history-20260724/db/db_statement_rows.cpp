/*
 * Runs a prepared statement and reads its rows one by one, handing each value out as text. run()
 * takes one of two routes: an interpolating statement is sent as plain text and the Rows it gives
 * sits in text_, to which the other methods forward; else the statement runs on the server and its
 * columns are bound to buffers held here. On that second route next() fetches a row into the
 * buffers and convert() turns them into values_. Both routes hold the session until close(), which
 * the destructor also calls.
 */
#include "db/db_statement_rows.h"

#include <charconv>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "db/client_library.h"
#include "db/db_text.h"
#include "db/time_value.h"

namespace {

// The buffer a column is fetched into; run() binds by it and convert() reads by it, so both must
// go through slotOf() to agree.
enum class Slot { integer, float32, float64, time, bytes };

Slot slotOf(const Column& column) {
  if (isInteger(column.type)) return Slot::integer;
  if (column.type == ColumnType::float32) return Slot::float32;
  if (column.type == ColumnType::float64) return Slot::float64;
  if (column.isTime()) return Slot::time;
  // Whatever has no typed buffer, text and blobs among others, is fetched as a string and passed
  // on unchanged.
  return Slot::bytes;
}

// The header keeps the null flags as char, which my_bool is.
static_assert(std::is_same_v<my_bool, char>);

constexpr std::size_t firstBufferSize = 256;

template <class Number>
void writeNumber(std::string& out, Number number) {
  char digits[64];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  (void)error;  // 64 characters hold every such number
  out.assign(digits, end);
}

}  // namespace

StatementRows::StatementRows() = default;

// Runs before the members are destroyed, so the result is freed while statement_ still holds the
// handle.
StatementRows::~StatementRows() { (void)close(); }

StatementRows::StatementRows(StatementRows&& other) noexcept { *this = std::move(other); }

// Closes its own rows first, because assigning statement_ releases the statement they belong to.
// The pointers in binds_ survive the move: moving a vector hands over its heap block, so the
// elements of lengths_, integers_ and the rest keep their addresses. Clearing the source's handle_
// keeps its destructor from freeing the result a second time.
StatementRows& StatementRows::operator=(StatementRows&& other) noexcept {
  if (this != &other) {
    (void)close();
    statement_ = std::move(other.statement_);
    text_ = std::move(other.text_);
    session_ = std::exchange(other.session_, nullptr);
    handle_ = std::exchange(other.handle_, nullptr);
    deadline_ = other.deadline_;
    zone_ = std::move(other.zone_);
    columns_ = std::move(other.columns_);
    binds_ = std::move(other.binds_);
    lengths_ = std::move(other.lengths_);
    nulls_ = std::move(other.nulls_);
    integers_ = std::move(other.integers_);
    doubles_ = std::move(other.doubles_);
    floats_ = std::move(other.floats_);
    times_ = std::move(other.times_);
    buffers_ = std::move(other.buffers_);
    texts_ = std::move(other.texts_);
    values_ = std::move(other.values_);
    error_ = std::move(other.error_);
    done_ = std::exchange(other.done_, true);
  }
  return *this;
}

Result<StatementRows> StatementRows::run(PreparedStatement statement, Session& session,
                                         const Deadline& deadline,
                                         std::shared_ptr<const TimeZone> zone,
                                         bool columnsWithAlias) {
  StatementRows rows;
  if (statement.interpolate_) {
    if (auto ok = session.usable(deadline); !ok) return failure(ok.error());
    // The text is a view into the statement's own buffer, so the statement is moved into the rows
    // after the query has been sent, not before.
    auto text = statement.interpolatedText();
    if (!text) return failure(text.error());
    auto result = queryText(session, *text, deadline, std::move(zone), columnsWithAlias);
    if (!result) return failure(result.error());
    rows.text_.emplace(std::move(*result));
    rows.statement_ = std::move(statement);
    return rows;
  }
  if (auto ran = statement.run(deadline); !ran) return failure(ran.error());
  rows.statement_ = std::move(statement);
  rows.session_ = &session;
  // A borrowed copy of the handle, taken after the move; statement_ remains the owner.
  rows.handle_ = rows.statement_.statement_;
  rows.deadline_ = deadline;
  rows.zone_ = std::move(zone);
  rows.done_ = false;

  MYSQL_RES* metadata = mysql_stmt_result_metadata(rows.handle_);
  // A statement that yields no result set has no metadata and counts as zero rows. handle_ stays
  // set, so close() still frees the result.
  if (metadata == nullptr) {
    rows.done_ = true;
    return rows;
  }
  rows.columns_ =
      describeColumns(mysql_fetch_fields(metadata), mysql_num_fields(metadata), columnsWithAlias);
  mysql_free_result(metadata);

  // Each vector gets one element per column, used or not, so that index i fits them all. They are
  // sized before the loop takes addresses of their elements and must not grow later, or the binds
  // would dangle.
  const std::size_t count = rows.columns_.size();
  rows.binds_.assign(count, MYSQL_BIND{});
  rows.lengths_.assign(count, 0);
  rows.nulls_.assign(count, 0);
  rows.integers_.assign(count, 0);
  rows.doubles_.assign(count, 0);
  rows.floats_.assign(count, 0);
  rows.times_.assign(count, MYSQL_TIME{});
  rows.buffers_.assign(count, {});
  rows.texts_.assign(count, {});
  rows.values_.assign(count, Value{});
  for (std::size_t i = 0; i < count; ++i) {
    const Column& column = rows.columns_[i];
    MYSQL_BIND& bind = rows.binds_[i];
    bind.length = &rows.lengths_[i];
    bind.is_null = &rows.nulls_[i];
    switch (slotOf(column)) {
      case Slot::integer:
        bind.buffer_type = MYSQL_TYPE_LONGLONG;
        bind.buffer = &rows.integers_[i];
        bind.is_unsigned = column.isUnsigned ? 1 : 0;
        break;
      case Slot::float32:
        bind.buffer_type = MYSQL_TYPE_FLOAT;
        bind.buffer = &rows.floats_[i];
        break;
      case Slot::float64:
        bind.buffer_type = MYSQL_TYPE_DOUBLE;
        bind.buffer = &rows.doubles_[i];
        break;
      case Slot::time:
        bind.buffer_type = MYSQL_TYPE_DATETIME;
        bind.buffer = &rows.times_[i];
        bind.buffer_length = sizeof(MYSQL_TIME);
        break;
      case Slot::bytes:
        // A starting size; convert() enlarges the buffer of a column when a longer value turns up.
        rows.buffers_[i].resize(firstBufferSize);
        bind.buffer_type = MYSQL_TYPE_STRING;
        bind.buffer = rows.buffers_[i].data();
        bind.buffer_length = rows.buffers_[i].size();
        break;
    }
  }
  if (count > 0 && mysql_stmt_bind_result(rows.handle_, rows.binds_.data()) != 0) {
    return failure(session.statementError(rows.handle_));
  }
  return rows;
}

const std::vector<Column>& StatementRows::columns() const {
  return text_ ? text_->columns() : columns_;
}

std::span<const Value> StatementRows::values() const {
  return text_ ? text_->values() : std::span<const Value>(values_);
}

Status StatementRows::error() const {
  if (text_) return text_->error();
  if (error_) return failure(*error_);
  return {};
}

bool StatementRows::fail(Error error) {
  error_ = std::move(error);
  done_ = true;
  return false;
}

bool StatementRows::next() {
  if (text_) return text_->next();
  if (done_ || handle_ == nullptr) return false;
  MYSQL_STMT* statement = handle_;
  int returned = 0;
  // The start call returns the socket events it waits for, or 0 when finished, and the cont call
  // resumes after them; this lets the session apply the deadline to a fetch.
  auto ran = session_->run(
      deadline_, [&] { return mysql_stmt_fetch_start(&returned, statement); },
      [&](int events) { return mysql_stmt_fetch_cont(&returned, statement, events); });
  if (!ran) return fail(ran.error());
  if (returned == MYSQL_NO_DATA) {
    done_ = true;
    return false;
  }
  // Truncation is expected here: it means a value outgrew its buffer, and convert() fetches that
  // one again in full.
  if (returned != 0 && returned != MYSQL_DATA_TRUNCATED) {
    return fail(session_->statementError(statement));
  }
  if (auto converted = convert(); !converted) return fail(converted.error());
  return true;
}

// Turns the fetched buffers into the values of the current row. An error returned from the middle
// leaves the row half converted, which next() answers by ending the rows.
Status StatementRows::convert() {
  bool rebind = false;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const Column& column = columns_[i];
    Value& value = values_[i];
    std::string& text = texts_[i];
    value = Value{};
    value.isNull = nulls_[i] != 0;
    if (value.isNull) continue;
    switch (slotOf(column)) {
      case Slot::integer:
        if (column.isUnsigned) {
          // The buffer is signed, so an unsigned 18446744073709551615 lies in it as -1; the cast
          // brings back the real value.
          writeNumber(text, static_cast<std::uint64_t>(integers_[i]));
        } else {
          writeNumber(text, integers_[i]);
        }
        break;
      case Slot::float32:
        writeNumber(text, floats_[i]);
        break;
      case Slot::float64:
        writeNumber(text, doubles_[i]);
        break;
      case Slot::time: {
        const MYSQL_TIME& t = times_[i];
        text = fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
        if (!isDateOnly(column.type)) {
          text += fmt::format(" {:02}:{:02}:{:02}", t.hour, t.minute, t.second);
          // The fraction is in microseconds, padded to six digits: 5000 gives ".005000", and zero
          // gives no fraction at all.
          if (t.second_part != 0) text += fmt::format(".{:06}", t.second_part);
        }
        break;
      }
      case Slot::bytes: {
        std::vector<char>& buffer = buffers_[i];
        // lengths_ holds the full length of the value even when it was cut: a 1000-byte text in a
        // 256-byte buffer reports 1000.
        if (lengths_[i] > buffer.size()) {
          // Too long for the buffer: fetch the whole value, and keep the
          // larger buffer for the rows to come.
          buffer.resize(lengths_[i]);
          MYSQL_BIND whole{};
          whole.buffer_type = MYSQL_TYPE_STRING;
          whole.buffer = buffer.data();
          whole.buffer_length = buffer.size();
          whole.length = &lengths_[i];
          if (mysql_stmt_fetch_column(handle_, &whole, static_cast<unsigned>(i), 0) != 0) {
            return failure(session_->statementError(handle_));
          }
          // The resize may have moved the buffer, so the bind must point to the new one before the
          // next fetch writes through it.
          binds_[i].buffer = buffer.data();
          binds_[i].buffer_length = buffer.size();
          rebind = true;
        }
        text.assign(buffer.data(), lengths_[i]);
        break;
      }
    }
    value.bytes = text;
    // Without a zone, times are left as text.
    if (zone_ && column.isTime()) {
      auto time = parseServerTime(value.bytes, *zone_);
      if (!time) return failure(time.error());
      value.time = *time;
    }
  }
  // Done once after the loop, however many buffers grew; the library keeps using the earlier binds
  // until it is given the new ones.
  if (rebind && mysql_stmt_bind_result(handle_, binds_.data()) != 0) {
    return failure(session_->statementError(handle_));
  }
  return {};
}

// Clears text_ or handle_ before returning, so a second call finds nothing to do.
Status StatementRows::close() {
  if (text_) {
    Status closed = text_->close();
    text_.reset();
    return closed;
  }
  if (handle_ == nullptr) return {};
  MYSQL_STMT* statement = std::exchange(handle_, nullptr);
  done_ = true;
  // With the connection already gone there is no result left to free on it.
  if (session_->handle() == nullptr) return {};
  if (auto ok = session_->usable(deadline_); !ok) {
    // The rows left cannot be read in time: give the connection up.
    session_->interrupt();
    session_->discard();
    return ok;
  }
  my_bool returned = 0;
  auto ran = session_->run(
      deadline_, [&] { return mysql_stmt_free_result_start(&returned, statement); },
      [&](int events) { return mysql_stmt_free_result_cont(&returned, statement, events); });
  if (!ran) return ran;
  if (returned != 0) return failure(session_->statementError(statement));
  return {};
}
