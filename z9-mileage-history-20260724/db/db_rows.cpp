/*
 * Turns the client library's raw results into described columns and values, and reads copied rows
 * into numbers. For a streamed result the columns are described once, each next() points the value
 * slots at the client's current row, and close() gives the result back to the session and clears
 * any results queued behind it. The result pointer carries ownership and the done flag stops
 * reading, so a move has to transfer both. A failure while reading is stored and reported by
 * error(). Row needs no session, as it works on its own copies.
 */
#include "db/db_rows.h"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "db/client_library.h"
#include "platform/text_quote.h"

namespace {

Error scanError(std::size_t index, const Column& column, std::string_view reason) {
  return Error{fmt::format("sql: Scan error on column index {}, name {}: {}", index,
                           quoteText(column.name), reason)};
}

// Only an out-of-range code is told apart; the rest read as invalid syntax. As an int64,
// "9223372036854775808" is out of range and "12a" is invalid syntax.
std::string conversionReason(std::string_view text, std::string_view kind, std::errc error) {
  return fmt::format("converting driver.Value type []uint8 ({}) to a {}: {}", quoteText(text), kind,
                     error == std::errc::result_out_of_range ? "value out of range"
                                                             : "invalid syntax");
}

}  // namespace

std::vector<Column> describeColumns(const MYSQL_FIELD* fields, unsigned count,
                                    bool columnsWithAlias) {
  std::vector<Column> columns;
  columns.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    const MYSQL_FIELD& field = fields[i];
    Column column;
    // Copied, because the field array belongs to the result and is freed with it.
    column.name.assign(field.name, field.name_length);
    // Computed columns such as COUNT(*) belong to no table and keep their bare name; with the
    // option on, f.id from "flights f" becomes "f.id".
    if (columnsWithAlias && field.table_length > 0) {
      column.name = std::string(field.table, field.table_length) + "." + column.name;
    }
    column.type = columnTypeOf(field.type);
    column.isUnsigned = (field.flags & UNSIGNED_FLAG) != 0;
    column.notNull = (field.flags & NOT_NULL_FLAG) != 0;
    columns.push_back(std::move(column));
  }
  return columns;
}

Rows::Rows(Session& session, MYSQL_RES* result, const Deadline& deadline,
           std::shared_ptr<const TimeZone> zone, bool columnsWithAlias)
    : session_(&session),
      result_(result),
      deadline_(deadline),
      zone_(std::move(zone)),
      columns_(describeColumns(mysql_fetch_fields(result), mysql_num_fields(result),
                               columnsWithAlias)),
      done_(false) {
  // Sized once: next() overwrites these slots in place.
  values_.resize(columns_.size());
}

Rows::~Rows() { (void)close(); }

// The null result makes the source's close() do nothing, and its done flag makes next() return
// false.
Rows::Rows(Rows&& other) noexcept
    : session_(std::exchange(other.session_, nullptr)),
      result_(std::exchange(other.result_, nullptr)),
      deadline_(other.deadline_),
      zone_(std::move(other.zone_)),
      columns_(std::move(other.columns_)),
      values_(std::move(other.values_)),
      error_(std::move(other.error_)),
      done_(std::exchange(other.done_, true)) {}

Rows& Rows::operator=(Rows&& other) noexcept {
  // Assigning to itself would close the very result to be kept. The old result is closed before
  // its pointer is overwritten, as nothing else could release it afterwards.
  if (this != &other) {
    (void)close();
    session_ = std::exchange(other.session_, nullptr);
    result_ = std::exchange(other.result_, nullptr);
    deadline_ = other.deadline_;
    zone_ = std::move(other.zone_);
    columns_ = std::move(other.columns_);
    values_ = std::move(other.values_);
    error_ = std::move(other.error_);
    done_ = std::exchange(other.done_, true);
  }
  return *this;
}

bool Rows::next() {
  if (done_ || result_ == nullptr) return false;
  MYSQL* mysql = session_->handle();
  MYSQL_ROW row = nullptr;
  auto ran = session_->run(
      deadline_, [&] { return mysql_fetch_row_start(&row, result_); },
      [&](int events) { return mysql_fetch_row_cont(&row, result_, events); });
  if (!ran) {
    error_ = ran.error();
    done_ = true;
    return false;
  }
  // The client returns a null row both at the end and on a failure; its error number tells them
  // apart.
  if (row == nullptr) {
    done_ = true;
    if (mysql_errno(mysql) != 0) error_ = session_->lastError();
    return false;
  }
  // Values may contain zero bytes, so their ends come from these lengths, which hold for the
  // current row only.
  const unsigned long* lengths = mysql_fetch_lengths(result_);
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    Value& value = values_[i];
    value.isNull = row[i] == nullptr;
    // A view into the client's row buffer, not a copy. NULL and an empty text both give an empty
    // view, so isNull must be consulted.
    value.bytes = value.isNull ? std::string_view() : std::string_view(row[i], lengths[i]);
    // Slots are reused, so this clears the time left by the previous row.
    value.time = TimeValue{};
    if (zone_ && !value.isNull && columns_[i].isTime()) {
      auto time = parseServerTime(value.bytes, *zone_);
      if (!time) {
        // An unreadable time ends the whole result. Later slots still hold views from the previous
        // row, so values() must not be used after a false return.
        error_ = time.error();
        done_ = true;
        return false;
      }
      value.time = *time;
    }
  }
  return true;
}

Status Rows::error() const {
  if (error_) return failure(*error_);
  return {};
}

Status Rows::close() {
  if (result_ == nullptr) return {};
  // Cleared before the release, so that a second close(), such as the destructor's, returns at
  // once even if this one fails.
  MYSQL_RES* result = std::exchange(result_, nullptr);
  done_ = true;
  // The current result must be released before the client can move on to those queued behind it;
  // any left there would block the connection's next statement.
  if (auto released = session_->releaseResult(result, deadline_); !released) return released;
  return session_->discardPendingResults(deadline_);
}

Result<std::int64_t> Row::int64(std::size_t index) const {
  const auto& value = values_[index];
  if (!value) return failure(scanError(index, columns_[index], "converting NULL to int64 is unsupported"));
  std::string_view text = *value;
  // Go's ParseInt takes a leading plus sign; from_chars does not.
  std::string_view digits = text.starts_with('+') && text.size() > 1 && text[1] != '-'
                                ? text.substr(1)
                                : text;
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // from_chars stops quietly at the first character it cannot use: "12.5" yields 12 with ".5" left
  // over, and is rejected here.
  if (error == std::errc() && end != digits.data() + digits.size()) error = std::errc::invalid_argument;
  if (digits.empty()) error = std::errc::invalid_argument;
  if (error != std::errc()) {
    return failure(scanError(index, columns_[index], conversionReason(text, "int64", error)));
  }
  return number;
}

Result<std::optional<double>> Row::optionalDouble(std::size_t index) const {
  const auto& value = values_[index];
  if (!value) return std::optional<double>();
  std::string_view text = *value;
  // "+5" is parsed as "5", while "+" and "+-5" keep their plus sign and fail.
  std::string_view digits = text.starts_with('+') && text.size() > 1 && text[1] != '-'
                                ? text.substr(1)
                                : text;
  double number = 0;
  // Exponents are accepted and the locale plays no part: "1e3" gives 1000.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error == std::errc() && end != digits.data() + digits.size()) error = std::errc::invalid_argument;
  if (digits.empty()) error = std::errc::invalid_argument;
  if (error != std::errc()) {
    return failure(scanError(index, columns_[index], conversionReason(text, "float64", error)));
  }
  return std::optional<double>(number);
}

// The target is written only on success; when scan() stops at a later column, the targets before
// it keep their new values.
Status Row::scanInto(std::size_t index, std::int64_t& target) const {
  auto number = int64(index);
  if (!number) return failure(number.error());
  target = *number;
  return {};
}

Status Row::scanInto(std::size_t index, std::optional<double>& target) const {
  auto number = optionalDouble(index);
  if (!number) return failure(number.error());
  target = *number;
  return {};
}
