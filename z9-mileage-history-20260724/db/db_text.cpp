/*
 * Sends statements as text and deals with what comes back. execText() discards the rows and keeps
 * the counters, while queryText() leaves the result open inside a Rows that streams it; firstRow()
 * then copies one row out and closes that Rows. interpolate() touches no network: it builds the
 * text of a statement with parameters, which can then be sent the same way. A result must be read
 * or released before the session can take another statement.
 */
#include "db/db_text.h"

#include <mysql.h>

#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/format.h>

namespace {

// Go's strconv 'g' form with the shortest digits: plain decimals for
// exponents from -4 to 5, else d.ddde±XX.
void appendFloat(std::string& out, double value) {
  char buffer[64];
  // The scientific form is written first to learn the decimal exponent: 123456 gives "1.23456e+05"
  // and ends up as "123456", while 1234567 gives "1.234567e+06" and stays so.
  auto scientific = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(scientific.ptr - buffer));
  const auto e = text.find('e');
  int exponent = 0;
  // from_chars accepts a minus but no plus, so "e+" is skipped whole and of "e-" just the letter.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  if (exponent < -4 || exponent >= 6) {
    out.append(text);
    return;
  }
  auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  out.append(buffer, fixed.ptr);
}

Status sendQuery(Session& session, std::string_view sql, const Deadline& deadline) {
  return session.call<int>(
      deadline,
      [&](int* returned, MYSQL* mysql) {
        return mysql_real_query_start(returned, mysql, sql.data(), sql.size());
      },
      mysql_real_query_cont);
}

}  // namespace

Result<ExecResult> execText(Session& session, std::string_view sql, const Deadline& deadline) {
  if (auto sent = sendQuery(session, sql, deadline); !sent) return failure(sent.error());
  MYSQL* mysql = session.handle();
  ExecResult result;
  // Columns in the reply mean that rows are waiting, which must be read off the connection even
  // though nobody wants them.
  if (mysql_field_count(mysql) > 0) {
    MYSQL_RES* rows = mysql_use_result(mysql);
    if (rows == nullptr) return failure(session.lastError());
    if (auto released = session.releaseResult(rows, deadline); !released) {
      return failure(released.error());
    }
  } else {
    // Read before the remaining results are discarded, since moving on to them replaces these
    // counters; the figures are those of the first statement.
    result.affectedRows = mysql_affected_rows(mysql);
    result.lastInsertId = mysql_insert_id(mysql);
  }
  if (auto rest = session.discardPendingResults(deadline); !rest) return failure(rest.error());
  return result;
}

Result<Rows> queryText(Session& session, std::string_view sql, const Deadline& deadline,
                       std::shared_ptr<const TimeZone> zone, bool columnsWithAlias) {
  if (auto sent = sendQuery(session, sql, deadline); !sent) return failure(sent.error());
  MYSQL* mysql = session.handle();
  // A statement without columns has no rows to stream, so the caller gets an empty Rows and the
  // session is free at once.
  if (mysql_field_count(mysql) == 0) {
    if (auto rest = session.discardPendingResults(deadline); !rest) return failure(rest.error());
    return Rows();
  }
  MYSQL_RES* result = mysql_use_result(mysql);
  if (result == nullptr) return failure(session.lastError());
  return Rows(session, result, deadline, std::move(zone), columnsWithAlias);
}

Result<Row> firstRow(Rows& rows) {
  if (!rows.next()) {
    // next() returns false both for a failed read and for an empty result; error() separates them.
    if (auto error = rows.error(); !error) return failure(error.error());
    if (auto closed = rows.close(); !closed) return failure(closed.error());
    return failure("sql: no rows in result set");
  }
  // Copies are made because the values last no longer than the current row, and the rows are
  // closed below.
  std::vector<std::optional<std::string>> values;
  values.reserve(rows.columns().size());
  for (const Value& value : rows.values()) {
    if (value.isNull) {
      values.emplace_back();
    } else {
      values.emplace_back(std::string(value.bytes));
    }
  }
  Row row(rows.columns(), std::move(values));
  if (auto closed = rows.close(); !closed) return failure(closed.error());
  return row;
}

// Alternates pieces and values: "a = ", " AND b = " and "" with 7 and null give "a = 7 AND b =
// NULL". After a failure `out` holds an incomplete statement.
Status interpolate(Session& session, std::span<const std::string_view> pieces,
                   std::span<const Param> params, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < params.size(); ++i) {
    out.append(pieces[i]);
    const Param& param = params[i];
    switch (param.kind()) {
      case Param::Kind::text: {
        const std::string_view text = param.text();
        const std::size_t at = out.size();
        // Room for the worst case: every byte escaped to two, two quotes, and the terminating zero
        // the library writes. For a'b that is 9 bytes; 4 are written between the quotes and the
        // text is cut back to 6.
        out.resize(at + 2 * text.size() + 3);
        out[at] = '\'';
        const unsigned long written = mysql_real_escape_string(
            session.handle(), out.data() + at + 1, text.data(), text.size());
        out[at + 1 + written] = '\'';
        out.resize(at + 2 + written);
        break;
      }
      case Param::Kind::int64:
        fmt::format_to(std::back_inserter(out), "{}", param.int64());
        break;
      case Param::Kind::float64:
        // Infinity and NaN have no SQL literal.
        if (!std::isfinite(param.float64())) {
          return failure(fmt::format("unsupported parameter value {}", param.float64()));
        }
        appendFloat(out, param.float64());
        break;
      case Param::Kind::null:
        out.append("NULL");
        break;
    }
  }
  out.append(pieces[params.size()]);
  return {};
}
