/*
 * Opens a database connection and turns each statement call into work on the one session it owns.
 * Opening goes in order through network connection, session settings and ping, and a failure at
 * any step closes what was opened. Statements run as text or through a prepared statement; exec()
 * and queryRow() choose by whether parameters were given. A transaction keeps a pointer to its
 * connection and a done flag, shared by commit, rollback and the destructor, which lets at most
 * one of them end it.
 */
#include "db/db_client.h"

#include <mysql.h>

#include <utility>

#include <fmt/format.h>

#include "db/db_text.h"
#include "platform/interrupt.h"

namespace {

constexpr std::string_view alreadyDone = "sql: transaction has already been committed or rolled back";

// For the wait on a COMMIT's reply, which only the connection's own read and
// write timeouts bound.
const Deadline noDeadline(Deadline::Clock::time_point::max());

}  // namespace

Result<Connection> Connection::open(const ConnectionTarget& target, const Deadline& deadline) {
  return open(target.config, target.zone, target.waitBound, deadline);
}

Result<Connection> Connection::open(const DsnConfig& config, const Deadline& deadline) {
  // Checked before the zone is loaded, so a run that is already late reports the deadline even
  // when the zone name is unknown too.
  if (deadline.expired()) return failure(std::string(deadlineExceededText));
  std::shared_ptr<const TimeZone> zone;
  if (config.parseTime) {
    auto loaded = loadTimeZone(config.location);
    if (!loaded) return failure(loaded.error());
    zone = std::move(*loaded);
  }
  // The zone is still null when parseTime is off; rows then leave time columns as plain bytes.
  return open(config, std::move(zone), nullptr, deadline);
}

Result<Connection> Connection::open(const DsnConfig& config, std::shared_ptr<const TimeZone> zone,
                                    WaitBound waitBound, const Deadline& deadline) {
  auto session = Session::connect(config, deadline, waitBound);
  if (!session) return failure(session.error());
  // The connection owns the session from here on, so the early returns below close it through the
  // destructor.
  Connection connection(std::move(*session), std::move(zone), config);
  if (auto set = connection.setUpSession(config, deadline); !set) return failure(set.error());
  if (auto pinged = connection.ping(deadline); !pinged) return failure(pinged.error());
  return connection;
}

Status Connection::setUpSession(const DsnConfig& config, const Deadline& deadline) {
  std::string names = "SET NAMES utf8mb4";
  if (!config.collation.empty()) {
    // Quoted as a text, so that no collation name can extend the statement.
    std::string quoted(2 * config.collation.size() + 1, '\0');
    // Escaping writes at most two bytes per input byte and a final zero, hence 2n + 1: the 18
    // bytes of utf8mb4_general_ci get a buffer of 37, cut back to the returned length of 18.
    quoted.resize(mysql_real_escape_string(session_.handle(), quoted.data(),
                                           config.collation.data(), config.collation.size()));
    names += " COLLATE '" + quoted + "'";
  }
  if (auto set = execText(session_, names, deadline); !set) return failure(set.error());

  // Without variables the statement would be a bare "SET ", which the server rejects as a syntax
  // error.
  if (config.sessionVariables.empty()) return {};
  std::string variables = "SET ";
  bool first = true;
  for (const auto& [name, value] : config.sessionVariables) {
    if (!first) variables += ", ";
    first = false;
    variables += name;
    variables += " = ";
    variables += value;
  }
  if (auto set = execText(session_, variables, deadline); !set) return failure(set.error());
  return {};
}

Status Connection::ping(const Deadline& deadline) {
  // The template argument is the client function's own result type: int for a ping, my_bool for
  // commit and rollback.
  return session_.call<int>(deadline, mysql_ping_start, mysql_ping_cont);
}

Result<ExecResult> Connection::exec(const Deadline& deadline, std::string_view sql,
                                    std::span<const Param> params) {
  if (params.empty()) return execText(session_, sql, deadline);
  auto statement = prepare(deadline, sql);
  if (!statement) return failure(statement.error());
  // Checked before binding, so the loop below stays within the statement's placeholders: two
  // placeholders and one parameter fail with "expected 2 arguments, got 1".
  if (statement->paramCount() != params.size()) {
    return failure(fmt::format("sql: expected {} arguments, got {}", statement->paramCount(),
                               params.size()));
  }
  for (std::size_t i = 0; i < params.size(); ++i) statement->bind(i, params[i]);
  return statement->execute(deadline);
}

Result<Rows> Connection::query(const Deadline& deadline, std::string_view sql) {
  return queryText(session_, sql, deadline, zone_, columnsWithAlias_);
}

// Prepares even when `params` is empty, unlike exec() and queryRow().
Result<StatementRows> Connection::queryRows(const Deadline& deadline, std::string_view sql,
                                           std::span<const Param> params) {
  auto statement = prepare(deadline, sql);
  if (!statement) return failure(statement.error());
  if (statement->paramCount() != params.size()) {
    return failure(fmt::format("sql: expected {} arguments, got {}", statement->paramCount(),
                               params.size()));
  }
  for (std::size_t i = 0; i < params.size(); ++i) statement->bind(i, params[i]);
  // The statement is handed over because rows are read after this function returns, when a local
  // one would be gone.
  return StatementRows::run(std::move(*statement), session_, deadline, zone_, columnsWithAlias_);
}

Result<Row> Connection::queryRow(const Deadline& deadline, std::string_view sql,
                                 std::span<const Param> params) {
  if (params.empty()) {
    auto rows = query(deadline, sql);
    if (!rows) return failure(rows.error());
    // Rows left unread are drained by the destructor of `rows` on return, which frees the
    // connection for the next statement.
    return firstRow(*rows);
  }
  auto statement = prepare(deadline, sql);
  if (!statement) return failure(statement.error());
  if (statement->paramCount() != params.size()) {
    return failure(fmt::format("sql: expected {} arguments, got {}", statement->paramCount(),
                               params.size()));
  }
  for (std::size_t i = 0; i < params.size(); ++i) statement->bind(i, params[i]);
  return statement->queryRow(deadline, columnsWithAlias_, zone_);
}

Result<PreparedStatement> Connection::prepare(const Deadline& deadline, std::string_view sql) {
  return PreparedStatement::prepare(session_, sql, deadline, interpolateParams_);
}

Result<Transaction> Connection::begin(const Deadline& deadline, Isolation isolation) {
  if (isolation == Isolation::readCommitted) {
    // Without SESSION or GLOBAL the level applies to the next transaction alone, so this must run
    // right before START TRANSACTION and leaves later ones at the session's level.
    auto set = execText(session_, "SET TRANSACTION ISOLATION LEVEL READ COMMITTED", deadline);
    if (!set) return failure(set.error());
  }
  auto started = execText(session_, "START TRANSACTION", deadline);
  if (!started) return failure(started.error());
  // Built only after the server accepted the start, so no destructor rolls back a transaction that
  // never began.
  return Transaction(*this, deadline);
}

// The source is marked done; otherwise its destructor would roll back the transaction that now
// belongs to the new object.
Transaction::Transaction(Transaction&& other) noexcept
    : connection_(other.connection_), deadline_(other.deadline_), done_(std::exchange(other.done_, true)) {}

Transaction::~Transaction() {
  if (!done_) (void)rollback();
}

Status Transaction::commit() {
  if (done_) return failure(std::string(alreadyDone));
  // Set before anything can fail, so a failed commit ends the transaction here too: a later
  // rollback() reports it as ended and the destructor sends nothing.
  done_ = true;
  Session& session = connection_->session_;
  // Past the deadline nothing is sent; the open transaction ends with the
  // connection.
  if (auto ok = session.usable(deadline_); !ok) return ok;
  // Once sent, the COMMIT may take effect whatever the client does, so its
  // reply is awaited rather than cut off by the deadline or a signal.
  const HoldInterrupts hold;
  auto committed = session.call<my_bool>(noDeadline, mysql_commit_start, mysql_commit_cont);
  // Only a lost connection leaves the outcome open. The separate error kind lets a caller tell
  // this from a plain failure, since repeating the work could apply it twice.
  if (!committed && session.connectionLost()) {
    return failure("commit: outcome unknown: " + committed.error().text, ErrorKind::commitUnknown);
  }
  return committed;
}

Status Transaction::rollback() {
  if (done_) return failure(std::string(alreadyDone));
  done_ = true;
  return connection_->session_.call<my_bool>(deadline_, mysql_rollback_start, mysql_rollback_cont);
}
