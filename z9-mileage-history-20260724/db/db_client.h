#pragma once
// The database access layer: one connection to the MySQL server, opened
// from the DSN's settings, through which the run sends every statement.
//
// Every operation takes the run deadline. An operation finds the deadline
// already passed: it fails with "context deadline exceeded" before any
// network work. The deadline passes while the operation waits on the
// server: the operation is aborted by closing the network connection, the
// server is asked over a short-lived second connection to stop the running
// statement, the operation fails with "context deadline exceeded", and so
// does every later operation on the connection. A transaction's COMMIT is
// the one exception: see Transaction::commit.
//
// Statements without parameters are sent as text. Statements with
// parameters are prepared on the server and their values sent in binary
// form with their types, unless the DSN sets interpolateParams, in which
// case the values are written into the text on the client.
//
// Errors the server reports read "Error %d (%s): %s" (number, SQLSTATE,
// message), or "Error %d: %s" when the server sent no SQLSTATE; failures of
// the client itself (refused or lost connections, TLS failures) carry the
// client's message. No error ever shows the DSN's password.
//
// Everything here is single-threaded. Rows, prepared statements and
// transactions borrow their connection: they must not outlive it, and the
// connection must not move while they exist.
//
// How the DSN's client settings map onto MariaDB Connector/C:
// - timeout, readTimeout, writeTimeout: the client's connect, read and
//   write timeouts, which count whole seconds; a fraction rounds up.
// - tls: false sends nothing encrypted; true requires TLS and verifies the
//   server's certificate against the system's trusted authorities and the
//   host name; skip-verify requires TLS without verification; preferred
//   uses TLS when the server offers it and a plain connection otherwise.
//   allowFallbackToPlaintext lets true and skip-verify fall back to a plain
//   connection too, when the server offers no TLS. Without that fallback a
//   server that offers no TLS is refused with "TLS requested but server
//   does not support TLS" before anything of the login is sent: under true
//   the client refuses it itself; under skip-verify, which the client would
//   log in to in clear, the server's greeting is read first on a short
//   connection of its own, bound by the connect timeout and the deadline,
//   and the connection that logs in is checked again on its own greeting:
//   a server may offer TLS to one connection and not the next.
// - allowAllFiles: false (the default) refuses every LOAD DATA LOCAL
//   request of the server; true lets the server read any file.
// - allowCleartextPasswords, allowNativePasswords, allowOldPasswords: the
//   client answers only the authentication methods allowed; a server that
//   asks for another one is refused, mysql_clear_password with "this user
//   requires clear text authentication. If you still want to use it,
//   please add 'allowCleartextPasswords=1' to your DSN".
//   caching_sha2_password, sha256_password, client_ed25519 and parsec are
//   always allowed. Whatever tls says, the password crosses a connection
//   without TLS (a unix socket aside) in clear only by mysql_clear_password
//   where allowed: caching_sha2_password's full authentication and
//   sha256_password encrypt it with the server's RSA key, decided on the
//   connection that logs in (login_methods.h).
// - compress, multiStatements, clientFoundRows, connectionAttributes
//   ("name:value,..."): passed to the client as they are.
// - maxAllowedPacket: the client's limit on a packet; 0 leaves the client's
//   default in place (the server enforces its own limit either way).
// - columnsWithAlias: a result column from a table is named
//   "alias.column".
// - parseTime and loc: DATE, DATETIME and TIMESTAMP values of streamed rows
//   are read as wall-clock times in loc (see Value::time).
// - checkConnLiveness and rejectReadOnly concern connections kept in a pool
//   for reuse; a Connection is opened for one run and never reused, so they
//   have no effect. timeTruncate concerns time parameters, which the layer
//   does not send; it has no effect either.
// - charset: ignored; the session character set is always utf8mb4.
// - serverPubKey: no key can be registered, so any value fails.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>

#include "db/db_rows.h"
#include "db/db_session.h"
#include "db/db_statement.h"
#include "db/db_statement_rows.h"
#include "db/db_types.h"
#include "db/deadline.h"
#include "db/dsn.h"
#include "platform/error.h"
#include "platform/time_zone.h"

enum class Isolation {
  serverDefault,  // "START TRANSACTION" alone
  readCommitted,  // "SET TRANSACTION ISOLATION LEVEL READ COMMITTED" first
};

class Transaction;

class Connection {
 public:
  // Connects, sets the session character set to utf8mb4 for client,
  // connection and results ("SET NAMES utf8mb4", with "COLLATE" and the
  // DSN's collation when it names one), sets the DSN's session variables in
  // one statement ("SET a = v1, b = v2"), and pings the server. When the
  // DSN reads time values, its zone is loaded first; a missing zone fails
  // with "unknown time zone NAME" before any connection is attempted.
  [[nodiscard]] static Result<Connection> open(const DsnConfig& config, const Deadline& deadline);

  // open() for a run's target, whose zone is already loaded. The parts the
  // DSN as written marks as maybe holding a piece of the password stay
  // hidden in errors.
  [[nodiscard]] static Result<Connection> open(const ConnectionTarget& target,
                                               const Deadline& deadline);

  // Asks the server to answer.
  [[nodiscard]] Status ping(const Deadline& deadline);

  // Runs a statement that returns no rows (rows it returns are discarded).
  [[nodiscard]] Result<ExecResult> exec(const Deadline& deadline, std::string_view sql,
                                        std::span<const Param> params);
  [[nodiscard]] Result<ExecResult> exec(const Deadline& deadline, std::string_view sql,
                                        std::initializer_list<Param> params = {}) {
    return exec(deadline, sql, std::span<const Param>(params.begin(), params.size()));
  }

  // Runs a query without parameters and streams its rows.
  [[nodiscard]] Result<Rows> query(const Deadline& deadline, std::string_view sql);

  // Runs a query with parameters and streams its rows; see StatementRows.
  [[nodiscard]] Result<StatementRows> queryRows(const Deadline& deadline, std::string_view sql,
                                                std::span<const Param> params);

  // Runs a query and copies out its first row, discarding the rest. Fails
  // with "sql: no rows in result set" when it returns none.
  [[nodiscard]] Result<Row> queryRow(const Deadline& deadline, std::string_view sql,
                                     std::span<const Param> params);
  [[nodiscard]] Result<Row> queryRow(const Deadline& deadline, std::string_view sql,
                                     std::initializer_list<Param> params = {}) {
    return queryRow(deadline, sql, std::span<const Param>(params.begin(), params.size()));
  }

  // Prepares a statement for repeated execution; see PreparedStatement.
  [[nodiscard]] Result<PreparedStatement> prepare(const Deadline& deadline, std::string_view sql);

  // Begins a transaction; the transaction keeps `deadline` for its commit
  // and rollback.
  [[nodiscard]] Result<Transaction> begin(const Deadline& deadline,
                                          Isolation isolation = Isolation::serverDefault);

  // The server's id for this connection (as in KILL and the process list).
  [[nodiscard]] std::uint64_t id() const { return session_.threadId(); }
  // Whether TLS protects the connection.
  [[nodiscard]] bool encrypted() const { return session_.encrypted(); }

 private:
  Connection(Session session, std::shared_ptr<const TimeZone> zone, const DsnConfig& config)
      : session_(std::move(session)),
        zone_(std::move(zone)),
        columnsWithAlias_(config.columnsWithAlias),
        interpolateParams_(config.interpolateParams) {}

  [[nodiscard]] static Result<Connection> open(const DsnConfig& config,
                                               std::shared_ptr<const TimeZone> zone,
                                               WaitBound waitBound, const Deadline& deadline);
  [[nodiscard]] Status setUpSession(const DsnConfig& config, const Deadline& deadline);

  friend class Transaction;

  Session session_;
  // Set when time columns are read as time values.
  std::shared_ptr<const TimeZone> zone_;
  bool columnsWithAlias_ = false;
  bool interpolateParams_ = false;
};

// An open transaction on a connection. Statements of the transaction run on
// the connection as usual. Unless committed or rolled back, it is rolled
// back when destroyed; a rollback after a commit does nothing, and the
// outcome of that rollback is not reported. Once the deadline has passed no
// rollback can be sent; the server then discards the transaction when the
// connection closes (at once if the deadline aborted an operation).
class Transaction {
 public:
  ~Transaction();
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  [[nodiscard]] Connection& connection() { return *connection_; }

  // Commits. The deadline is checked before COMMIT is sent: once it has
  // passed, fails with "context deadline exceeded" and sends nothing. Once
  // sent, the COMMIT may take effect on the server whatever the client does,
  // so its reply is awaited past the deadline, bounded only by the
  // connection's read and write timeouts. A server error passes up as for
  // any statement. A connection lost while the COMMIT is outstanding (the
  // server gone, the network cut, a timeout run out) fails with
  // "commit: outcome unknown: " and the client's message: the transaction
  // may or may not have been committed. Once committed or rolled back,
  // fails with "sql: transaction has already been committed or rolled back".
  [[nodiscard]] Status commit();
  // Rolls back, bound by the deadline like any statement; fails as commit
  // does once the transaction has ended.
  [[nodiscard]] Status rollback();

 private:
  friend class Connection;

  Transaction(Connection& connection, const Deadline& deadline)
      : connection_(&connection), deadline_(deadline) {}

  Connection* connection_;
  Deadline deadline_;
  bool done_ = false;
};
