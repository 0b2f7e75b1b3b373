// The database client against the throwaway server, as the importer's
// least-privilege account (and as root where a test must look behind its
// back).

#include "db/db_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/dsn.h"
#include "db/time_value.h"
#include "temp_dir.h"
#include "testdb_env.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Helpers that return a value cannot use ASSERT, so they throw; the test framework reports the
// exception as a failure of the running test.
DsnConfig parsed(const std::string& dsn) {
  auto config = parseDSN(dsn);
  if (!config) throw std::runtime_error("parse " + dsn + ": " + config.error().text);
  return *config;
}

// The environment is parsed anew at each call, so a test can change fields of its own copy without
// affecting the others.
DsnConfig appConfig() { return parsed(testdb::env("TESTDB_APP_DSN")); }
DsnConfig rootConfig() { return parsed(testdb::env("TESTDB_ROOT_DSN")); }

Deadline soon() { return Deadline::after(30s); }

// For tests where opening is a precondition. Those that expect the open to fail call
// Connection::open themselves and look at the error.
Connection openOrFail(const DsnConfig& config) {
  auto connection = Connection::open(config, soon());
  if (!connection) throw std::runtime_error("open: " + connection.error().text);
  return std::move(*connection);
}

// The single value of a one-row query, as text; "NULL" for NULL.
std::string scalar(Connection& connection, std::string_view sql) {
  // No row counts as an error and throws. A NULL comes back as the word NULL, which cannot be told
  // from that same text stored in a column.
  auto row = connection.queryRow(soon(), sql);
  if (!row) throw std::runtime_error(std::string(sql) + ": " + row.error().text);
  return row->value(0).value_or("NULL");
}

TEST(ClientConnect, OpensAsTheApplicationAccount) {
  Connection app = openOrFail(appConfig());
  auto row = app.queryRow(soon(), "SELECT CURRENT_USER(), DATABASE()");
  ASSERT_TRUE(row) << row.error().text;
  // CURRENT_USER() names the account entry that matched, here with the host pattern %, while the
  // server's access errors name the host the client came from.
  EXPECT_EQ(row->value(0), "z9app@%");
  EXPECT_EQ(row->value(1), "fleet");
  EXPECT_NE(app.id(), 0u);
  // The server behind this DSN does offer TLS, as the TLS test further down shows, so an
  // unencrypted connection here is the result of the DSN's own settings.
  EXPECT_FALSE(app.encrypted());
}

TEST(ClientConnect, WrongPasswordIsTheServersError) {
  DsnConfig config = appConfig();
  // The altered password is kept so that the error text can be searched for it. Neither it nor the
  // correct one may show up there, because error texts end up in logs.
  const std::string password = config.password + "Wrong";
  config.password = password;
  auto connection = Connection::open(config, soon());
  ASSERT_FALSE(connection);
  const std::string& text = connection.error().text;
  // Only the start is compared, since the rest of the server's message names the client's host.
  EXPECT_TRUE(text.starts_with("Error 1045 (28000): Access denied for user 'z9app'")) << text;
  EXPECT_EQ(text.find(password), std::string::npos) << text;
  EXPECT_EQ(text.find(appConfig().password), std::string::npos) << text;
}

TEST(ClientConnect, UnreachableAddressFails) {
  DsnConfig config = appConfig();
  config.address = "127.0.0.1:1";  // nothing listens there
  const auto started = Clock::now();
  auto connection = Connection::open(config, soon());
  ASSERT_FALSE(connection);
  EXPECT_NE(connection.error().text.find("127.0.0.1"), std::string::npos) << connection.error().text;
  // The limit of 10 seconds is well below the 30 of the deadline, so the failure must come from
  // the refused connection and not from time running out.
  EXPECT_LT(Clock::now() - started, 10s);
}

TEST(ClientConnect, ClientOptionsTakeEffect) {
  {
    DsnConfig config = appConfig();
    config.compress = true;
    Connection app = openOrFail(config);
    // The server is asked for its view of the session, which shows that compression was really
    // negotiated and not just requested.
    auto row = app.queryRow(soon(), "SHOW SESSION STATUS LIKE 'Compression'");
    ASSERT_TRUE(row) << row.error().text;
    EXPECT_EQ(row->value(1), "ON");
  }
  for (bool multi : {false, true}) {
    DsnConfig config = appConfig();
    config.multiStatements = multi;
    Connection app = openOrFail(config);
    // Without the option the server rejects the two statements as one faulty text. With it, exec
    // has to read the results of both, or the SELECT 3 that follows would receive the answer meant
    // for SELECT 2.
    auto both = app.exec(soon(), "DO 1; SELECT 2");
    EXPECT_EQ(both.has_value(), multi) << (both ? "" : both.error().text);
    EXPECT_EQ(scalar(app, "SELECT 3"), "3") << "every result of the text was read";
  }
  for (bool foundRows : {false, true}) {
    DsnConfig config = appConfig();
    config.clientFoundRows = foundRows;
    Connection app = openOrFail(config);
    ASSERT_TRUE(app.exec(soon(), "CREATE TEMPORARY TABLE probe (n int)"));
    ASSERT_TRUE(app.exec(soon(), "INSERT INTO probe VALUES (1)"));
    // The row already holds 1, so the update matches one row and changes none. With
    // clientFoundRows the server reports matches, 1, and without it changes, 0.
    auto same = app.exec(soon(), "UPDATE probe SET n = 1");
    ASSERT_TRUE(same) << same.error().text;
    EXPECT_EQ(same->affectedRows, foundRows ? 1u : 0u);
  }
  {
    // The account logs in with the native password method.
    DsnConfig config = appConfig();
    // The correct password is used, so the refusal can only come from the client declining the
    // login method that the server asks for.
    config.allowNativePasswords = false;
    auto refused = Connection::open(config, soon());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text.find("mysql_native_password"), std::string::npos)
        << refused.error().text;
  }
}

TEST(ClientDeadline, ExpiredDeadlineFailsBeforeConnecting) {
  // A wrong password proves that no login was attempted: it would fail
  // with the server's error instead.
  DsnConfig config = appConfig();
  config.password += "Wrong";
  // The deadline has passed by the time it is first looked at.
  auto connection = Connection::open(config, Deadline::after(0s));
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().text, "context deadline exceeded");
}

TEST(ClientDeadline, ExpiredDeadlineLeavesTheConnectionUsable) {
  Connection app = openOrFail(appConfig());
  // The check comes before anything is sent. Had the statement gone out, its unread answer would
  // make the connection useless; as it is, the ping below succeeds.
  auto late = app.exec(Deadline::after(-1s), "DO 1");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, "context deadline exceeded");
  EXPECT_TRUE(app.ping(soon())) << "nothing was sent, so nothing broke";
}

TEST(ClientDeadline, RunningStatementIsAbortedAndKilled) {
  // A second connection watches the server's process list, because the one under test is unusable
  // after the abort.
  Connection root = openOrFail(rootConfig());
  // Over TLS the teardown writes to a dead socket through the TLS layer too.
  for (TlsMode tls : {TlsMode::disabled, TlsMode::skipVerify}) {
    SCOPED_TRACE(tls == TlsMode::disabled ? "plain" : "TLS");
    DsnConfig config = appConfig();
    config.tls = tls;
    Connection app = openOrFail(config);
    // The id has to be noted while the connection still works; it is the key to its entry in the
    // process list.
    const std::uint64_t id = app.id();

    const auto started = Clock::now();
    auto slept = app.query(Deadline::after(1s), "SELECT SLEEP(5)");
    const auto took = Clock::now() - started;
    ASSERT_FALSE(slept);
    EXPECT_EQ(slept.error().text, "context deadline exceeded");
    // At least one second shows that the deadline was not applied early, and less than four that
    // the call did not wait for the five-second sleep to finish.
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 4s);

    // The sleep would hold the server's thread for four more seconds; the
    // kill ends it at once. Give the server a moment to wind down.
    const std::string probe = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                              std::to_string(id) + " AND COMMAND = 'Query'";
    std::string running = scalar(root, probe);
    // Up to 20 pauses of 100 ms add about two seconds. With an abort after one second that ends
    // near second three, before the sleep would have finished by itself, so an empty list is the
    // work of the kill.
    for (int i = 0; i < 20 && running != "0"; ++i) {
      std::this_thread::sleep_for(100ms);
      running = scalar(root, probe);
    }
    EXPECT_EQ(running, "0");

    // The connection is finished for good, even with time to spare.
    const auto after = Clock::now();
    auto ping = app.ping(soon());
    ASSERT_FALSE(ping);
    EXPECT_EQ(ping.error().text, "context deadline exceeded");
    auto exec = app.exec(soon(), "DO 1");
    ASSERT_FALSE(exec);
    EXPECT_EQ(exec.error().text, "context deadline exceeded");
    EXPECT_LT(Clock::now() - after, 1s);
  }
}

TEST(ClientDeadline, DeadlineWhileReadingRows) {
  Connection app = openOrFail(appConfig());
  // The first rows fill the server's send buffer and arrive before the
  // sleep holds up the rest.
  auto rows = app.query(Deadline::after(1s),
                        "WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq"
                        " WHERE n < 200) SELECT n, REPEAT('x', 1000), SLEEP(IF(n = 150, 5, 0))"
                        " FROM seq");
  ASSERT_TRUE(rows) << rows.error().text;
  // Row 150 is the one that sleeps, so the count must stay below 150. It must also be above 0, or
  // the deadline would have struck in query() and not while rows were being read.
  int seen = 0;
  while (rows->next()) ++seen;
  EXPECT_GT(seen, 0);
  EXPECT_LT(seen, 150);
  // next() returns false both at the end of the rows and on a failure. Only error() tells them
  // apart, so a reading loop has to be followed by this check.
  auto error = rows->error();
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().text, "context deadline exceeded");
  // What is left of the result is released without the network.
  EXPECT_TRUE(rows->close());
  // The rest of the result was never read from the network, so the connection cannot carry another
  // statement and keeps reporting the deadline.
  auto ping = app.ping(soon());
  ASSERT_FALSE(ping);
  EXPECT_EQ(ping.error().text, "context deadline exceeded");
}

TEST(ClientSession, DsnSessionVariablesAreSetTogether) {
  DsnConfig config = appConfig();
  // Values are put into the SET statement as SQL text: a number stands as it is, while a string
  // such as '+03:00' has to bring its own quotes.
  config.sessionVariables["wait_timeout"] = "1234";
  config.sessionVariables["time_zone"] = "'+03:00'";
  Connection app = openOrFail(config);
  auto row = app.queryRow(soon(), "SELECT @@session.wait_timeout, @@session.time_zone");
  ASSERT_TRUE(row) << row.error().text;
  EXPECT_EQ(row->value(0), "1234");
  EXPECT_EQ(row->value(1), "+03:00");
}

TEST(ClientSession, BadSessionVariableFailsTheOpen) {
  DsnConfig config = appConfig();
  // A setting that the server does not know must not be skipped quietly, or a session would run
  // without something its DSN asked for.
  config.sessionVariables["no_such_variable"] = "1";
  auto connection = Connection::open(config, soon());
  ASSERT_FALSE(connection);
  EXPECT_TRUE(connection.error().text.starts_with("Error 1193 (HY000): Unknown system variable"))
      << connection.error().text;
}

TEST(ClientSession, CharacterSetIsAlwaysUtf8mb4) {
  // The first two cases ask for latin1 and must still get utf8mb4. A collation that is given is
  // kept, and the first case shows the one used otherwise.
  struct Case {
    const char* charset;
    const char* collation;
    const char* expectedCollation;
  } cases[] = {
      {"latin1", "", "utf8mb4_general_ci"},
      {"latin1", "utf8mb4_bin", "utf8mb4_bin"},
      {"utf8mb4", "utf8mb4_unicode_ci", "utf8mb4_unicode_ci"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " " + c.collation);
    DsnConfig config = appConfig();
    config.charset = c.charset;
    config.collation = c.collation;
    Connection app = openOrFail(config);
    // Statement text, literals and results each have their own character set on the server, so all
    // of them are checked; one that differs would garble text in just one direction.
    auto row = app.queryRow(soon(),
                            "SELECT @@character_set_client, @@character_set_connection,"
                            " @@character_set_results, @@collation_connection");
    ASSERT_TRUE(row) << row.error().text;
    EXPECT_EQ(row->value(0), "utf8mb4");
    EXPECT_EQ(row->value(1), "utf8mb4");
    EXPECT_EQ(row->value(2), "utf8mb4");
    EXPECT_EQ(row->value(3), c.expectedCollation);
  }
}

TEST(ClientRows, TimeColumnsReadInShanghai) {
  DsnConfig config = appConfig();
  config.parseTime = true;
  config.location = "Asia/Shanghai";
  Connection app = openOrFail(config);
  // The columns cover a fraction of a second, a date without time, a moment in a summer with
  // daylight saving, a NULL and plain text, so one row shows how each is delivered.
  auto rows = app.query(soon(),
                        "SELECT CAST('2026-03-15 08:30:00.120' AS DATETIME(3)) AS dt,"
                        " DATE '2026-01-01' AS d, TIMESTAMP '1988-07-01 12:00:00' AS ts,"
                        " NULL AS nothing, 'text' AS t");
  ASSERT_TRUE(rows) << rows.error().text;
  ASSERT_TRUE(rows->next()) << rows->error().error().text;
  const auto& columns = rows->columns();
  ASSERT_EQ(columns.size(), 5u);
  EXPECT_TRUE(columns[0].isTime());
  EXPECT_TRUE(columns[1].isTime());
  EXPECT_FALSE(columns[4].isTime());
  auto values = rows->values();
  EXPECT_EQ(formatRFC3339(values[0].time), "2026-03-15T08:30:00.12+08:00");
  EXPECT_EQ(formatRFC3339(values[1].time), "2026-01-01T00:00:00+08:00");
  // Shanghai observed daylight saving time in the summer of 1988, so noon is at +09:00. A fixed
  // offset of eight hours would pass the other two checks and fail this one.
  EXPECT_EQ(formatRFC3339(values[2].time), "1988-07-01T12:00:00+09:00");
  EXPECT_TRUE(values[3].isNull);
  EXPECT_EQ(values[4].bytes, "text");
  // After the last row next() turns false and error() holds success, the counterpart of the
  // deadline case above.
  EXPECT_FALSE(rows->next());
  EXPECT_TRUE(rows->error());
}

TEST(ClientRows, ColumnTypesAndAliases) {
  DsnConfig config = appConfig();
  config.columnsWithAlias = true;
  Connection app = openOrFail(config);
  // The first value is the largest unsigned 64-bit number and the second does not fit in 32 bits.
  // The join condition is never true, so the LEFT JOIN yields one row with a NULL vin whatever the
  // vehicle table contains.
  auto rows = app.query(soon(),
                        "SELECT CAST(18446744073709551615 AS UNSIGNED) AS u,"
                        " CAST(-5000000000 AS SIGNED) AS s,"
                        " v.vin FROM (SELECT 1) one LEFT JOIN vehicle v ON 1 = 0");
  ASSERT_TRUE(rows) << rows.error().text;
  const auto& columns = rows->columns();
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].name, "u");
  // Signed and unsigned columns share the type int64; the sign is told by isUnsigned alone. Code
  // that converts such a column has to look at both, or 18446744073709551615 would be read as out
  // of range or negative.
  EXPECT_EQ(columns[0].type, ColumnType::int64);
  EXPECT_TRUE(columns[0].isUnsigned);
  EXPECT_EQ(columns[1].type, ColumnType::int64);
  EXPECT_FALSE(columns[1].isUnsigned);
  // The table alias is put before columns that come from a table. The computed columns have none,
  // so they keep the bare names u and s.
  EXPECT_EQ(columns[2].name, "v.vin");
  ASSERT_TRUE(rows->next()) << rows->error().error().text;
  EXPECT_EQ(rows->values()[0].bytes, "18446744073709551615");
  EXPECT_EQ(rows->values()[1].bytes, "-5000000000");
  EXPECT_TRUE(rows->values()[2].isNull);
}

TEST(ClientRows, StreamsManyRowsAndStaysUsable) {
  Connection app = openOrFail(appConfig());
  // 200 x 1000 numbers: 1 to 200000.
  const char* many =
      "WITH RECURSIVE seq(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM seq WHERE n < 999)"
      " SELECT a.n * 1000 + b.n + 1 AS n, CONCAT('row ', a.n * 1000 + b.n + 1)"
      " FROM seq a JOIN seq b WHERE a.n < 200";
  {
    // The inner block destroys the result before the connection is used again; the same holds for
    // the block after it.
    auto rows = app.query(soon(), many);
    ASSERT_TRUE(rows) << rows.error().text;
    std::int64_t count = 0;
    std::int64_t sum = 0;
    while (rows->next()) {
      ++count;
      const std::string n(rows->values()[0].bytes);
      sum += std::stoll(n);
      // The second column repeats the number of the first, so a value taken from a neighbouring
      // row or an overwritten buffer shows up at once.
      if (rows->values()[1].bytes != "row " + n) {
        ADD_FAILURE() << "row " << count << " mixes up " << n << " and " << rows->values()[1].bytes;
        break;
      }
    }
    ASSERT_TRUE(rows->error()) << rows->error().error().text;
    EXPECT_EQ(count, 200000);
    // The rows have no fixed order, so they are checked by count and sum. Together these also
    // catch one row lost while another arrives twice; the sum is 20000100000.
    EXPECT_EQ(sum, std::int64_t{200000} * 200001 / 2);
  }
  {
    // Left after a few rows: closing reads past the rest.
    auto rows = app.query(soon(), many);
    ASSERT_TRUE(rows) << rows.error().text;
    // Two of the 200000 rows are read and the result is then dropped. The query after the block
    // would fail or get wrong data if the rest were still waiting on the connection.
    ASSERT_TRUE(rows->next());
    ASSERT_TRUE(rows->next());
  }
  EXPECT_EQ(scalar(app, "SELECT 42"), "42");
}

TEST(ClientRows, QueryErrorsAreTheServers) {
  Connection app = openOrFail(appConfig());
  auto rows = app.query(soon(), "SELECT no_such_column FROM vehicle");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().text,
            "Error 1054 (42S22): Unknown column 'no_such_column' in 'SELECT'");
  // An empty result is no error of the server; queryRow makes it one with a text of its own, so
  // callers need not check for a missing row separately.
  auto none = app.queryRow(soon(), "SELECT 1 FROM DUAL WHERE 1 = 0");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "sql: no rows in result set");
  // Neither a rejected statement nor an empty result may cost the connection, unlike the passed
  // deadlines above.
  EXPECT_EQ(scalar(app, "SELECT 'still here'"), "still here");
}

// Over an empty set every SUM is NULL; reading one as a count must fail with
// the exact conversion text, whichever protocol carried the row.
TEST(ClientRow, NullIntoInt64AndOptionalNumbers) {
  Connection app = openOrFail(appConfig());
  // The inner table has the single row x = 1 and the condition asks for x = 5, so nothing is left.
  // An aggregate query still returns one row: COUNT is 0, both SUMs are NULL and the constants
  // keep their values.
  const char* sql =
      "SELECT COUNT(*), SUM(x > 0), SUM(x), CAST(1234.567 AS DECIMAL(18,3)), 0.1e0"
      " FROM (SELECT 1 AS x) t WHERE x = ?";
  for (bool withParameter : {false, true}) {
    SCOPED_TRACE(withParameter ? "prepared" : "text");
    // Without a parameter the question mark is replaced by 5 in the text itself, so both runs
    // compute the same and differ just in how the row travels.
    auto row = withParameter ? app.queryRow(soon(), sql, {Param(5)})
                             : app.queryRow(soon(), std::string(sql).replace(
                                                        std::string(sql).find('?'), 1, "5"));
    ASSERT_TRUE(row) << row.error().text;
    auto count = row->int64(0);
    ASSERT_TRUE(count) << count.error().text;
    EXPECT_EQ(*count, 0);
    auto positive = row->int64(1);
    ASSERT_FALSE(positive);
    EXPECT_EQ(positive.error().text,
              "sql: Scan error on column index 1, name \"SUM(x > 0)\": converting NULL to int64 "
              "is unsupported");
    // The same kind of NULL that int64() rejects is a success here and gives an empty optional, so
    // callers choose by the getter whether NULL is acceptable.
    auto sum = row->optionalDouble(2);
    ASSERT_TRUE(sum) << sum.error().text;
    EXPECT_FALSE(sum->has_value());
    auto decimal = row->optionalDouble(3);
    ASSERT_TRUE(decimal) << decimal.error().text;
    EXPECT_EQ(*decimal, std::optional<double>(1234.567));
    auto dbl = row->optionalDouble(4);
    ASSERT_TRUE(dbl) << dbl.error().text;
    EXPECT_EQ(*dbl, std::optional<double>(0.1));

    // The start value -1 is one that the query cannot produce, so the 0 found afterwards must have
    // been written by scan().
    std::int64_t rowsCount = -1;
    std::int64_t positives = -1;
    std::optional<double> total;
    std::optional<double> fixed;
    std::optional<double> floating;
    auto scanned = row->scan(rowsCount, positives, total, fixed, floating);
    ASSERT_FALSE(scanned);
    // scan() reports the failing column with the same text as the single getter. Targets before
    // that column may already be filled, as rowsCount is, so after a failure none of them should
    // be relied on.
    EXPECT_EQ(scanned.error().text, positive.error().text);
    EXPECT_EQ(rowsCount, 0);
  }
}

TEST(ClientStatement, TypedParametersRoundTrip) {
  // Quotes and the backslash would break a statement if interpolation did not escape them, and the
  // character outside ASCII checks the encoding on the way there and back.
  const std::string text = "it's \"quoted\" \\ back, 京A12345";
  for (bool interpolate : {false, true}) {
    SCOPED_TRACE(interpolate ? "interpolated" : "prepared on the server");
    DsnConfig config = appConfig();
    config.interpolateParams = interpolate;
    Connection app = openOrFail(config);
    auto created = app.exec(soon(),
                            "CREATE TEMPORARY TABLE probe (t varchar(64), i bigint, d double,"
                            " k decimal(18,3))");
    ASSERT_TRUE(created) << created.error().text;
    const std::string prepares = "SHOW SESSION STATUS LIKE 'Com_stmt_prepare'";
    // The counter belongs to the session, so other connections do not disturb it. Neither this
    // reading nor the one at the end has parameters.
    auto before = app.queryRow(soon(), prepares);
    ASSERT_TRUE(before) << before.error().text;

    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through floating point
    // would store ...992. The last value has four decimals and goes into a column with three,
    // where the server rounds it to 1234.568.
    auto inserted = app.exec(soon(), "INSERT INTO probe VALUES (?, ?, ?, ?)",
                             {Param(text), Param(std::int64_t{-9007199254740993}), Param(0.1),
                              Param(1234.5675)});
    ASSERT_TRUE(inserted) << inserted.error().text;
    EXPECT_EQ(inserted->affectedRows, 1u);

    // The hot path: one statement, values refilled for each execution.
    auto statement = app.prepare(soon(), "INSERT INTO probe (t, i, d) VALUES (?, ?, ?), (?, ?, ?)");
    ASSERT_TRUE(statement) << statement.error().text;
    ASSERT_EQ(statement->paramCount(), 6u);
    // Each round fills the same six places again: parameters 0 to 2 are the first row and 3 to 5
    // the second. The two strings are locals of the loop body and stay alive until execute() has
    // returned.
    for (std::int64_t round = 0; round < 3; ++round) {
      const std::string first = "first " + std::to_string(round);
      const std::string second = "second " + std::to_string(round);
      statement->bindText(0, first);
      statement->bindInt64(1, round);
      statement->bindDouble(2, 1.5 * static_cast<double>(round));
      statement->bindText(3, second);
      statement->bindInt64(4, -round);
      statement->bindDouble(5, 1e300);
      auto executed = statement->execute(soon());
      ASSERT_TRUE(executed) << executed.error().text;
      EXPECT_EQ(executed->affectedRows, 2u);
    }

    // The earlier insert is found again by its exact integer, so this also tests that number as a
    // parameter in a condition.
    auto row = app.queryRow(soon(), "SELECT t, i, d, k FROM probe WHERE i = ?",
                            {Param(std::int64_t{-9007199254740993})});
    ASSERT_TRUE(row) << row.error().text;
    EXPECT_EQ(row->value(0), text);
    EXPECT_EQ(row->value(1), "-9007199254740993");
    EXPECT_EQ(row->optionalDouble(2).value(), std::optional<double>(0.1));
    EXPECT_EQ(row->value(3), "1234.568");
    // Each of the three rounds adds one row with 1e300, and round 2 adds the one with i = -2.
    // Stale or swapped bindings would change these answers.
    EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM probe WHERE d = 1e300"), "3");
    EXPECT_EQ(scalar(app, "SELECT t FROM probe WHERE i = -2"), "second 2");

    auto after = app.queryRow(soon(), prepares);
    ASSERT_TRUE(after) << after.error().text;
    // The difference leaves out whatever was prepared while the connection was being opened.
    const auto preparedHere = std::stoll(*after->value(1)) - std::stoll(*before->value(1));
    // With interpolation even the explicit prepare() must not reach the server as one. Otherwise
    // at least three are expected: the first insert, the prepared insert and the select with a
    // parameter.
    if (interpolate) {
      EXPECT_EQ(preparedHere, 0);
    } else {
      EXPECT_GE(preparedHere, 3);
    }
  }
}

TEST(ClientStatement, WrongParameterCountAndServerErrors) {
  Connection app = openOrFail(appConfig());
  // Two placeholders and one value: the mismatch is reported in the client's own words and not as
  // an error number from the server.
  auto wrong = app.exec(soon(), "DO ? + ?", {Param(1)});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text, "sql: expected 2 arguments, got 1");
  // The condition matches no row, so even an account with the right to update would change
  // nothing.
  auto denied = app.exec(soon(), "UPDATE vehicle SET plate = ? WHERE 1 = 0", {Param("x")});
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().text.starts_with("Error 1142 (42000): UPDATE command denied"))
      << denied.error().text;
}

TEST(ClientTransaction, RollbackLeavesNothingAndCommitKeeps) {
  Connection app = openOrFail(appConfig());
  // A rollback needs an engine with transactions. The table is created before the first one
  // begins, so it outlives all three blocks.
  ASSERT_TRUE(app.exec(soon(), "CREATE TEMPORARY TABLE probe (n int) ENGINE=InnoDB"));
  {
    auto tx = app.begin(soon());
    ASSERT_TRUE(tx) << tx.error().text;
    ASSERT_TRUE(app.exec(soon(), "INSERT INTO probe VALUES (?)", {Param(1)}));
    ASSERT_TRUE(tx->rollback());
    // The object remembers that it is finished, so a commit after a rollback reports a failure and
    // cannot pass as success.
    EXPECT_FALSE(tx->commit()) << "a finished transaction stays finished";
  }
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM probe"), "0");
  {
    // Each block ends its transaction before the count after it runs, so the count shows what was
    // kept and not the transaction's own view.
    auto tx = app.begin(soon());
    ASSERT_TRUE(tx) << tx.error().text;
    ASSERT_TRUE(app.exec(soon(), "INSERT INTO probe VALUES (2)"));
    // Dropped without a commit: rolled back.
  }
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM probe"), "0");
  {
    auto tx = app.begin(soon());
    ASSERT_TRUE(tx) << tx.error().text;
    ASSERT_TRUE(app.exec(soon(), "INSERT INTO probe VALUES (3)"));
    ASSERT_TRUE(tx->commit());
    // The rollback on the way out after a commit changes nothing.
  }
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM probe"), "1");
}

// The deadline is checked before COMMIT is sent: once it has passed, the
// commit fails with the deadline's error and sends nothing, and the server
// discards the transaction with the connection.
TEST(ClientTransaction, PassedDeadlineCommitsNothing) {
  Connection setup = openOrFail(rootConfig());
  ASSERT_TRUE(setup.exec(soon(), "CREATE DATABASE IF NOT EXISTS z9_client_commit"));
  ASSERT_TRUE(setup.exec(soon(), "CREATE OR REPLACE TABLE z9_client_commit.kept (n int) ENGINE=InnoDB"));
  {
    Connection writer = openOrFail(rootConfig());
    // The deadline handed to begin() also governs the later commit, which takes none of its own.
    // The insert gets a separate one, so it succeeds even if it is slow.
    auto tx = writer.begin(Deadline::after(300ms));
    ASSERT_TRUE(tx) << tx.error().text;
    ASSERT_TRUE(writer.exec(soon(), "INSERT INTO z9_client_commit.kept VALUES (1)"));
    // 400 ms take the transaction safely past its limit of 300 ms before the commit is tried.
    std::this_thread::sleep_for(400ms);
    auto committed = tx->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().text, "context deadline exceeded");
  }
  // The writer's connection is gone by now, and the count is taken on another one, so it can only
  // see what was really committed.
  EXPECT_EQ(scalar(setup, "SELECT COUNT(*) FROM z9_client_commit.kept"), "0");
  EXPECT_TRUE(setup.exec(soon(), "DROP DATABASE z9_client_commit"));
}

// Whether a transaction sees a row another connection commits while it
// runs tells its isolation level: READ COMMITTED does, the server's default
// REPEATABLE READ does not.
TEST(ClientTransaction, ReadCommittedIsInEffect) {
  Connection setup = openOrFail(rootConfig());
  ASSERT_TRUE(setup.exec(soon(), "CREATE DATABASE IF NOT EXISTS z9_client_probe"));
  ASSERT_TRUE(setup.exec(soon(), "CREATE OR REPLACE TABLE z9_client_probe.seen (n int) ENGINE=InnoDB"));
  struct Case {
    Isolation isolation;
    const char* countAfterForeignCommit;
  } cases[] = {
      {Isolation::readCommitted, "1"},
      {Isolation::serverDefault, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.isolation == Isolation::readCommitted ? "read committed" : "default");
    // The row of the previous case was committed for good, so the table has to be emptied for the
    // first count to be 0.
    ASSERT_TRUE(setup.exec(soon(), "DELETE FROM z9_client_probe.seen"));
    Connection reader = openOrFail(rootConfig());
    auto tx = reader.begin(soon(), c.isolation);
    ASSERT_TRUE(tx) << tx.error().text;
    // This read matters beyond its result: under REPEATABLE READ the first read fixes the
    // snapshot. Without it the snapshot would be taken after the other connection's insert, and
    // both levels would count 1.
    EXPECT_EQ(scalar(reader, "SELECT COUNT(*) FROM z9_client_probe.seen"), "0");
    // The setup connection has no open transaction, so this insert is committed at once.
    ASSERT_TRUE(setup.exec(soon(), "INSERT INTO z9_client_probe.seen VALUES (1)"));
    EXPECT_EQ(scalar(reader, "SELECT COUNT(*) FROM z9_client_probe.seen"),
              c.countAfterForeignCommit);
    ASSERT_TRUE(tx->commit());
    // The level held for that transaction only.
    EXPECT_EQ(scalar(reader, "SELECT @@session.tx_isolation"), "REPEATABLE-READ");
  }
  EXPECT_TRUE(setup.exec(soon(), "DROP DATABASE z9_client_probe"));
}

// Every TLS mode against a server that offers no TLS and one that does.
// Where the DSN leaves no room for a plain connection, nothing of the login
// may reach a server without TLS, so it counts no failed login; where it
// does, the login goes out plain and the server refuses the wrong password.
TEST(ClientTls, ModesAgainstServersWithAndWithoutTls) {
  enum class Server { withoutTls, withTls };
  // Two outcomes end without the server checking the password: refusedNoTls and
  // certificateRefused. The other three depend on whether the login was accepted and over which
  // kind of connection.
  enum class Outcome { refusedNoTls, accessDenied, certificateRefused, plain, encrypted };
  struct Case {
    Server server;
    bool overSocket;
    std::string params;
    bool wrongPassword;
    Outcome outcome;
  };
  using enum Server;
  using enum Outcome;
  // The cases that must be refused for lack of TLS use a wrong password on purpose: if the login
  // leaked out, the server would count it as denied. tls=preferred and
  // allowFallbackToPlaintext=true permit a plain connection, so the same wrong password gets as
  // far as the server there.
  const std::vector<Case> cases = {
      {withoutTls, false, "tls=true", true, refusedNoTls},
      {withoutTls, false, "tls=skip-verify", true, refusedNoTls},
      {withoutTls, true, "tls=skip-verify", true, refusedNoTls},
      {withoutTls, false, "tls=preferred", true, accessDenied},
      {withoutTls, false, "tls=skip-verify&allowFallbackToPlaintext=true", true, accessDenied},
      {withoutTls, false, "tls=preferred", false, plain},
      {withoutTls, false, "tls=skip-verify&allowFallbackToPlaintext=true", false, plain},
      {withTls, false, "tls=true", false, certificateRefused},
      {withTls, false, "tls=skip-verify", false, encrypted},
      {withTls, false, "tls=skip-verify", true, accessDenied},
      {withTls, true, "tls=skip-verify", false, encrypted},
      {withTls, false, "tls=preferred", false, encrypted},
  };

  auto serverEnv = [](Server server, std::string_view key) {
    return server == withTls ? testdb::env(key) : testdb::plainEnv(key);
  };
  // One root connection per server stays open throughout, so reading the counters adds no logins
  // during the cases.
  Connection rootWithout = openOrFail(parsed(testdb::plainEnv("TESTDB_ROOT_DSN")));
  Connection rootWith = openOrFail(rootConfig());
  // The counter covers the whole server, so the cases compare readings before and after. A failed
  // login from elsewhere in between would be counted too, which means nothing else may provoke one
  // meanwhile.
  auto deniedLogins = [&](Server server) {
    auto row = (server == withTls ? rootWith : rootWithout)
                   .queryRow(soon(), "SHOW GLOBAL STATUS LIKE 'Access_denied_errors'");
    if (!row) throw std::runtime_error("Access_denied_errors: " + row.error().text);
    return std::stoll(row->value(1).value_or("-1"));
  };

  for (const Case& c : cases) {
    std::string password = serverEnv(c.server, "TESTDB_APP_PASSWORD");
    if (c.wrongPassword) password += "Wrong";
    // The socket form reaches the same server without TCP. Both skip-verify outcomes are tried
    // over it as well, as a local connection must not be excused from the demand for TLS.
    const std::string address =
        c.overSocket ? "unix(" + serverEnv(c.server, "TESTDB_SOCKET") + ")"
                     : "tcp(127.0.0.1:" + serverEnv(c.server, "TESTDB_PORT") + ")";
    const std::string dsn = "z9app:" + password + "@" + address + "/fleet?" + c.params;
    SCOPED_TRACE((c.server == withTls ? "server with TLS: " : "server without TLS: ") + dsn);
    // The DSN is normalized before it is parsed, so the TLS parameters are tested through both
    // steps and not set directly in the config.
    auto normalized = normalizedDSN(dsn);
    ASSERT_TRUE(normalized) << normalized.error().text;

    const long long deniedBefore = deniedLogins(c.server);
    auto connection = Connection::open(parsed(*normalized), soon());
    // The second reading follows the attempt directly, so the difference belongs to this one
    // login.
    const long long denied = deniedLogins(c.server) - deniedBefore;

    switch (c.outcome) {
      case refusedNoTls:
        ASSERT_FALSE(connection);
        EXPECT_EQ(connection.error().text, "TLS requested but server does not support TLS");
        // The error text alone would not show when the client gave up; the unchanged counter shows
        // that it did so before sending the login.
        EXPECT_EQ(denied, 0) << "the login reached the server";
        break;
      case accessDenied:
        ASSERT_FALSE(connection);
        EXPECT_TRUE(connection.error().text.starts_with(
            "Error 1045 (28000): Access denied for user 'z9app'"))
            << connection.error().text;
        EXPECT_EQ(denied, 1);
        break;
      case certificateRefused:
        ASSERT_FALSE(connection) << "the server's certificate is signed by no trusted authority";
        EXPECT_NE(connection.error().text.find("TLS"), std::string::npos)
            << connection.error().text;
        // The password is correct in this case, so the counter adds little here; the refusal
        // itself shows that the certificate was checked.
        EXPECT_EQ(denied, 0);
        break;
      case plain:
      case encrypted: {
        ASSERT_TRUE(connection) << connection.error().text;
        EXPECT_EQ(connection->encrypted(), c.outcome == encrypted);
        EXPECT_EQ(scalar(*connection, "SELECT CURRENT_USER()"), "z9app@%");
        auto cipher = connection->queryRow(soon(), "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
        ASSERT_TRUE(cipher) << cipher.error().text;
        // The server names a cipher only for an encrypted session, so this confirms the client's
        // own encrypted() from the other end.
        EXPECT_EQ(cipher->value(1).value_or("").empty(), c.outcome == plain);
        break;
      }
    }
  }
}

TEST(ClientLocalFiles, RefusedUnlessAllowed) {
  TempDir dir;
  // The file has three lines, one number each, so a complete load gives three rows.
  const std::string path = dir.write("rows.txt", "1\n2\n3\n");
  // The file is read by the client and sent to the server, which is why the permission is a client
  // option. The statement is the same in both runs.
  const std::string load =
      "LOAD DATA LOCAL INFILE '" + path + "' INTO TABLE probe";
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "allowAllFiles" : "default");
    DsnConfig config = appConfig();
    config.allowAllFiles = allowed;
    Connection app = openOrFail(config);
    ASSERT_TRUE(app.exec(soon(), "CREATE TEMPORARY TABLE probe (n int)"));
    auto loaded = app.exec(soon(), load);
    if (allowed) {
      ASSERT_TRUE(loaded) << loaded.error().text;
      EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM probe"), "3");
    } else {
      ASSERT_FALSE(loaded);
      // After the refusal the connection must still answer, and the empty table shows that no part
      // of the file was sent ahead of it.
      EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM probe"), "0");
    }
  }
}

}  // namespace
