// Checks that the throwaway server has what the importer relies on: the
// application account's exact rights, the 0900 collation, the unique keys of
// the mileage tables, the import's source row, and TLS next to plain
// connections. Every write happens in a transaction that is rolled back, so
// other tests find the database as loaded.

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testdb_env.h"

namespace {

// Talks to the server through plain C client calls instead of the program's database layer,
// keeping handles and results in owning pointers and turning errors into Failure values. Most
// tests run on the fixture's application login, with execute for statements and query or scalar
// for reads; some open another login as root, with a wrong password or with TLS. A test that
// writes to the shared tables has to call beginScratchTransaction first, because the rollback in
// TearDown cannot undo statements that were committed on their own. Temporary tables need no such
// step, as they vanish with the session. The two tests at the end parse env text and need no
// server.
struct MysqlCloser {
  void operator()(MYSQL* mysql) const { mysql_close(mysql); }
};
using Connection = std::unique_ptr<MYSQL, MysqlCloser>;

// Field pointers from mysql_fetch_row point into the result, so values must be copied out before
// this runs.
struct ResultCloser {
  void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};
using ResultSet = std::unique_ptr<MYSQL_RES, ResultCloser>;

// A number of 0 marks a failure that has no code from the client library or the server.
struct Failure {
  unsigned number = 0;
  std::string text;
};

std::string describe(const Failure& failure) {
  return "error " + std::to_string(failure.number) + ": " + failure.text;
}

// Has to run before the next call on the handle, which may overwrite the error, and before the
// handle is closed. The message is copied, so the Failure outlives both.
Failure lastFailure(MYSQL* mysql) { return {mysql_errno(mysql), mysql_error(mysql)}; }

// unverified demands encryption but sets no CA; verifyFull also checks the certificate and the
// host name.
enum class Tls { off, unverified, verifyFull };

struct Login {
  std::string user;
  std::string password;
  std::string host;    // empty: the unix socket
  unsigned port = 0;
  std::string socket;
  Tls tls = Tls::off;
};

// Uses the numeric address because the client library takes the name localhost as a request for
// the unix socket. stoul throws when the port is not a number, which fails the test.
Login appLogin(Tls tls = Tls::off) {
  return {.user = testdb::env("TESTDB_APP_USER"),
          .password = testdb::env("TESTDB_APP_PASSWORD"),
          .host = "127.0.0.1",
          .port = static_cast<unsigned>(std::stoul(testdb::env("TESTDB_PORT"))),
          .socket = {},
          .tls = tls};
}

// Root has an empty password here and comes in through the socket, so the port stays unused.
Login rootLogin() {
  return {.user = "root",
          .password = {},
          .host = {},
          .port = 0,
          .socket = testdb::env("TESTDB_SOCKET"),
          .tls = Tls::off};
}

// Opens a connection in the order the library requires: create the handle, set all options, then
// connect. The handle is owned from the start, so each early return closes it.
std::expected<Connection, Failure> connect(const Login& login) {
  Connection conn(mysql_init(nullptr));
  if (!conn) return std::unexpected(Failure{0, "mysql_init failed"});
  MYSQL* mysql = conn.get();

  const unsigned timeout = 10;
  mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  // Makes the server read the accented and Chinese literals of these tests as the UTF-8 they are.
  mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // Names the transport outright, so the library cannot choose another one from the host name.
  const unsigned protocol = login.host.empty() ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);

  const my_bool on = 1;
  // The key exists only for a server with TLS and env() throws when it is missing, so it is read
  // just for the mode that needs it.
  const std::string ca = login.tls == Tls::verifyFull ? testdb::env("TESTDB_CA") : "";
  // With this option a server that offers no TLS makes the connection fail instead of leaving it
  // unencrypted.
  if (login.tls != Tls::off) mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &on);
  if (login.tls == Tls::verifyFull) {
    mysql_optionsv(mysql, MYSQL_OPT_SSL_CA, ca.c_str());
    mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
  }

  // Null, not an empty string, is how the library is told that a host or socket is not given.
  const char* host = login.host.empty() ? nullptr : login.host.c_str();
  const char* socket = login.socket.empty() ? nullptr : login.socket.c_str();
  // Selects fleet as the default database, which is why the statements below can leave out the
  // schema. The client flags are 0, so affected rows are counted as changed rows, not matched
  // ones.
  if (mysql_real_connect(mysql, host, login.user.c_str(), login.password.c_str(), "fleet",
                         login.port, socket, 0) == nullptr) {
    // The error is copied before conn goes out of scope and closes the handle it came from.
    return std::unexpected(lastFailure(mysql));
  }
  return conn;
}

// Runs one statement and discards any rows it returns.
std::expected<void, Failure> execute(MYSQL* mysql, std::string_view sql) {
  // The call takes a length, since a string_view need not end in a zero byte.
  if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) {
    return std::unexpected(lastFailure(mysql));
  }
  // A result has to be fetched even when nobody wants it; the connection refuses the next
  // statement while one is pending.
  ResultSet discarded(mysql_store_result(mysql));
  // A null result is normal for a statement that returns no rows. A field count other than 0 means
  // there should have been rows, so the fetch itself failed.
  if (!discarded && mysql_field_count(mysql) != 0) return std::unexpected(lastFailure(mysql));
  return {};
}

using Row = std::vector<std::optional<std::string>>;

// For statements that return rows: one that does not, such as an UPDATE, ends as a Failure with
// number 0 even though it ran.
std::expected<std::vector<Row>, Failure> query(MYSQL* mysql, std::string_view sql) {
  if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) {
    return std::unexpected(lastFailure(mysql));
  }
  ResultSet result(mysql_store_result(mysql));
  if (!result) return std::unexpected(lastFailure(mysql));
  const unsigned columns = mysql_num_fields(result.get());
  std::vector<Row> rows;
  while (MYSQL_ROW values = mysql_fetch_row(result.get())) {
    // The lengths belong to the row just fetched, so they are asked for again each time round.
    const unsigned long* lengths = mysql_fetch_lengths(result.get());
    Row row;
    for (unsigned i = 0; i < columns; ++i) {
      // A null pointer is SQL NULL; an empty string has a valid pointer and length 0. The two stay
      // distinct in the Row.
      if (values[i] == nullptr) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::string(values[i], lengths[i]));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The single value of a one-row, one-column query; "NULL" for SQL NULL.
std::expected<std::string, Failure> scalar(MYSQL* mysql, std::string_view sql) {
  auto rows = query(mysql, sql);
  if (!rows) return std::unexpected(rows.error());
  // Guards the access to the first row and field below, and catches a query that matches more than
  // was meant.
  if (rows->size() != 1 || rows->front().size() != 1) {
    return std::unexpected(Failure{0, "expected one value from: " + std::string(sql)});
  }
  return rows->front().front().value_or("NULL");
}

// Gives each test its own session as the application account, so temporary tables and open
// transactions do not carry over from one test to the next.
class TestDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = connect(appLogin());
    ASSERT_TRUE(conn.has_value()) << describe(conn.error());
    app_ = std::move(*conn);
  }

  MYSQL* app() const { return app_.get(); }

  // Writes go into a transaction that TearDown rolls back.
  void beginScratchTransaction() {
    // Covers changes to rows only: in MySQL a statement such as CREATE TABLE commits the open
    // transaction, while CREATE TEMPORARY TABLE does not.
    ASSERT_TRUE(execute(app(), "START TRANSACTION").has_value());
  }

  void TearDown() override {
    // gtest calls TearDown even after SetUp failed, when there is no connection. Without an open
    // transaction the rollback does nothing, so tests that only read need no special case.
    if (app_) (void)execute(app(), "ROLLBACK");
  }

 private:
  Connection app_;
};

// Has the columns and keys that the staging tests expect of createStage, so a change to the
// stage's definition has to be made here as well.
constexpr std::string_view kCreateStage =
    "CREATE TEMPORARY TABLE tmp_z9_mileage_import ("
    " vin varchar(32) NOT NULL, plate varchar(32) NOT NULL, stat_date date NOT NULL,"
    " daily_mileage_km decimal(18,3) NOT NULL,"
    " PRIMARY KEY (vin, stat_date), KEY idx_tmp_plate (plate), KEY idx_tmp_date (stat_date))"
    " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci";

TEST_F(TestDb, AppAccountLogsInOverTcpIntoFleet) {
  EXPECT_NE(std::string_view(mysql_get_host_info(app())).find("TCP/IP"), std::string_view::npos)
      << mysql_get_host_info(app());

  auto rows = query(app(), "SELECT CURRENT_USER(), DATABASE(), @@collation_database");
  ASSERT_TRUE(rows.has_value()) << describe(rows.error());
  ASSERT_EQ(rows->size(), 1u);
  // CURRENT_USER() is the account the server matched, with its host pattern, so this also shows
  // that the login did not land on another account of the same name.
  EXPECT_EQ(rows->front(), (Row{"z9app@%", "fleet", "utf8mb4_0900_ai_ci"}));
}

TEST_F(TestDb, WrongPasswordIsRefused) {
  Login login = appLogin();
  login.password += "x";
  auto conn = connect(login);
  ASSERT_FALSE(conn.has_value());
  // The exact number matters: an unreachable server would refuse the login too, but with a
  // different error.
  EXPECT_EQ(conn.error().number, static_cast<unsigned>(ER_ACCESS_DENIED_ERROR))
      << describe(conn.error());
}

TEST_F(TestDb, RootLogsInOverTheSocket) {
  auto root = connect(rootLogin());
  ASSERT_TRUE(root.has_value()) << describe(root.error());
  EXPECT_NE(std::string_view(mysql_get_host_info(root->get())).find("socket"),
            std::string_view::npos)
      << mysql_get_host_info(root->get());
  // Asked as root because the application account may not read mysql.user. A second z9app account
  // with another host part would raise the count to 2.
  auto users = scalar(root->get(), "SELECT COUNT(*) FROM mysql.user WHERE User = 'z9app'");
  ASSERT_TRUE(users.has_value()) << describe(users.error());
  EXPECT_EQ(*users, "1");
}

TEST_F(TestDb, FleetTablesAreInnoDbWithThe0900Collation) {
  // information_schema shows an account only the tables it has some right on, so comparing the
  // whole list also catches a table that is missing, extra or out of reach.
  auto rows = query(app(),
                    "SELECT TABLE_NAME, ENGINE, TABLE_COLLATION FROM information_schema.TABLES"
                    " WHERE TABLE_SCHEMA = 'fleet' ORDER BY TABLE_NAME");
  ASSERT_TRUE(rows.has_value()) << describe(rows.error());
  const std::vector<Row> expected = {
      {"vehicle", "InnoDB", "utf8mb4_0900_ai_ci"},
      {"vehicle_daily_mileage", "InnoDB", "utf8mb4_0900_ai_ci"},
      {"vehicle_daily_mileage_source", "InnoDB", "utf8mb4_0900_ai_ci"},
      {"vehicle_data_source", "InnoDB", "utf8mb4_0900_ai_ci"},
      {"vehicle_identifier", "InnoDB", "utf8mb4_0900_ai_ci"},
  };
  EXPECT_EQ(*rows, expected);
}

TEST_F(TestDb, CollationKeysIgnoreCaseAndAccentsButNotTrailingSpace) {
  // The primary key lets the server itself decide whether two strings are equal: if the second
  // insert collides with the first, the collation treats them as one key.
  ASSERT_TRUE(execute(app(),
                      "CREATE TEMPORARY TABLE z9_collation_probe (k varchar(32) NOT NULL PRIMARY KEY)"
                      " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci")
                  .has_value());

  struct Case {
    std::string_view first;
    std::string_view second;
    bool sameKey;
  };
  const Case cases[] = {
      {"ABC", "abc", true},
      {"é", "e", true},
      {"Émile", "EMILE", true},
      {"Straße", "STRASSE", true},
      {"abc", "abd", false},
      {"abc", "abc ", false},  // NO PAD, as in MySQL 8
      {"京A12345", "京A12346", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " vs " + std::string(c.second));
    // Leaves just the pair of this case in the table, so a collision can come from nothing else.
    ASSERT_TRUE(execute(app(), "DELETE FROM z9_collation_probe").has_value());
    auto first = execute(app(), "INSERT INTO z9_collation_probe VALUES ('" +
                                    std::string(c.first) + "')");
    ASSERT_TRUE(first.has_value()) << describe(first.error());
    auto second = execute(app(), "INSERT INTO z9_collation_probe VALUES ('" +
                                     std::string(c.second) + "')");
    if (c.sameKey) {
      ASSERT_FALSE(second.has_value());
      // Only a duplicate key proves that the strings are equal; an insert can fail for other
      // reasons.
      EXPECT_EQ(second.error().number, static_cast<unsigned>(ER_DUP_ENTRY))
          << describe(second.error());
    } else {
      EXPECT_TRUE(second.has_value()) << describe(second.error());
    }
  }
}

TEST_F(TestDb, AppAccountHasNoRightsBeyondTheImport) {
  struct Case {
    std::string_view statement;
    unsigned error;
  };
  // Rights are checked before rows are looked at, so a condition like 1 = 0 or setting a column to
  // itself is still refused, yet would change nothing if it were allowed. CREATE DATABASE is
  // refused at database level and therefore has an error number of its own.
  const Case cases[] = {
      {"CREATE TABLE z9_probe (id int)", ER_TABLEACCESS_DENIED_ERROR},
      {"CREATE DATABASE z9_probe", ER_DBACCESS_DENIED_ERROR},
      {"SELECT User FROM mysql.user", ER_TABLEACCESS_DENIED_ERROR},
      {"INSERT INTO vehicle (vin, plate) VALUES ('V', 'P')", ER_TABLEACCESS_DENIED_ERROR},
      {"UPDATE vehicle SET plate = plate", ER_TABLEACCESS_DENIED_ERROR},
      {"INSERT INTO vehicle_identifier (vin, plate) VALUES ('V', 'P')",
       ER_TABLEACCESS_DENIED_ERROR},
      {"UPDATE vehicle_identifier SET enabled = enabled", ER_TABLEACCESS_DENIED_ERROR},
      {"DELETE FROM vehicle_daily_mileage WHERE 1 = 0", ER_TABLEACCESS_DENIED_ERROR},
      {"DELETE FROM vehicle_daily_mileage_source WHERE 1 = 0", ER_TABLEACCESS_DENIED_ERROR},
      {"INSERT INTO vehicle_data_source (id, protocol, source_ip) VALUES (1, 'X', 'Y')",
       ER_TABLEACCESS_DENIED_ERROR},
      {"DELETE FROM vehicle_data_source WHERE 1 = 0", ER_TABLEACCESS_DENIED_ERROR},
      {"TRUNCATE TABLE vehicle_daily_mileage_source", ER_TABLEACCESS_DENIED_ERROR},
      {"ALTER TABLE vehicle_daily_mileage ADD COLUMN z9_probe int", ER_TABLEACCESS_DENIED_ERROR},
      {"DROP TABLE vehicle_identifier", ER_TABLEACCESS_DENIED_ERROR},
  };
  // If a right was granted by mistake, a row inserted below is rolled back with the test.
  beginScratchTransaction();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    auto result = execute(app(), c.statement);
    // Stops at the first statement that is allowed, before the later ones, which include TRUNCATE
    // and DROP, are tried.
    ASSERT_FALSE(result.has_value()) << "the application account may run this";
    EXPECT_EQ(result.error().number, c.error) << describe(result.error());
  }
}

TEST_F(TestDb, AppAccountCanStageAndReadEveryTable) {
  // The session is new and has no stage yet; IF EXISTS keeps that from being an error. With
  // TEMPORARY the statement cannot touch a permanent table of the same name.
  ASSERT_TRUE(execute(app(), "DROP TEMPORARY TABLE IF EXISTS tmp_z9_mileage_import").has_value());
  auto created = execute(app(), kCreateStage);
  ASSERT_TRUE(created.has_value()) << describe(created.error());
  auto inserted = execute(app(),
                          "INSERT INTO tmp_z9_mileage_import (vin, plate, stat_date, daily_mileage_km)"
                          " VALUES ('Z9SMOKEVIN0000001', 'SMOKE-1', '2026-01-01', 12.5),"
                          " ('Z9SMOKEVIN0000001', 'SMOKE-1', '2026-01-02', 0)");
  ASSERT_TRUE(inserted.has_value()) << describe(inserted.error());
  auto staged = scalar(app(), "SELECT SUM(daily_mileage_km) FROM tmp_z9_mileage_import");
  ASSERT_TRUE(staged.has_value()) << describe(staged.error());
  // The sum keeps the three decimals of the column, so 12.5 plus 0 reads as 12.500.
  EXPECT_EQ(*staged, "12.500");

  for (std::string_view table : {"vehicle", "vehicle_identifier", "vehicle_daily_mileage",
                                 "vehicle_daily_mileage_source", "vehicle_data_source"}) {
    auto rows = query(app(), "SELECT * FROM " + std::string(table) + " LIMIT 1");
    // An empty table passes as well, since the test is about the right to read and not about
    // content.
    EXPECT_TRUE(rows.has_value()) << table << ": " << describe(rows.error());
  }
  // Without IF EXISTS, so it fails if the stage is no longer there.
  EXPECT_TRUE(execute(app(), "DROP TEMPORARY TABLE tmp_z9_mileage_import").has_value());
}

// A second final row for the same vehicle, day and protocol must hit the
// unique key, so the upsert updates the existing row.
TEST_F(TestDb, FinalRowsAreUniquePerVinDayAndProtocol) {
  beginScratchTransaction();
  // The question mark is a plain marker replaced in the text, not a bound parameter, and it must
  // stay the only one in the string because the first match is replaced.
  const std::string upsert =
      "INSERT INTO vehicle_daily_mileage (vin, stat_date, protocol, source_id, daily_mileage_km,"
      " latest_total_mileage_km, updated_at) VALUES ('Z9SMOKEVIN0000002', '2026-03-01', 'JT808',"
      " 661200, ?, NULL, NOW()) ON DUPLICATE KEY UPDATE daily_mileage_km = "
      "VALUES(daily_mileage_km)";
  // The first pass inserts 10.000; the second meets the same vehicle, day and protocol and
  // overwrites it with 20.250.
  for (std::string_view km : {"10.000", "20.250"}) {
    std::string sql = upsert;
    sql.replace(sql.find('?'), 1, km);
    auto result = execute(app(), sql);
    ASSERT_TRUE(result.has_value()) << describe(result.error());
  }
  // Another protocol for the same day is a row of its own.
  auto other = execute(app(),
                       "INSERT INTO vehicle_daily_mileage (vin, stat_date, protocol, source_id,"
                       " daily_mileage_km, updated_at) VALUES ('Z9SMOKEVIN0000002', '2026-03-01',"
                       " 'GB32960', 1, 5, NOW())");
  ASSERT_TRUE(other.has_value()) << describe(other.error());

  auto rows = query(app(),
                    "SELECT protocol, daily_mileage_km FROM vehicle_daily_mileage"
                    " WHERE vin = 'Z9SMOKEVIN0000002' ORDER BY protocol");
  ASSERT_TRUE(rows.has_value()) << describe(rows.error());
  // Two rows show that the upsert added none. 20.250 shows that the value was replaced; adding
  // would have given 30.250.
  EXPECT_EQ(*rows, (std::vector<Row>{{"GB32960", "5.000"}, {"JT808", "20.250"}}));

  // The other tests rely on a rollback leaving the shared tables untouched.
  ASSERT_TRUE(execute(app(), "ROLLBACK").has_value());
  // Runs after an explicit rollback, so the one in TearDown finds nothing left to undo.
  auto left = scalar(app(),
                     "SELECT COUNT(*) FROM vehicle_daily_mileage WHERE vin = 'Z9SMOKEVIN0000002'");
  ASSERT_TRUE(left.has_value()) << describe(left.error());
  EXPECT_EQ(*left, "0");
}

// Candidate rows of different sources sit side by side; the same source key
// for the same vehicle and day collides.
TEST_F(TestDb, CandidateRowsAreUniquePerVinDayAndSourceKey) {
  beginScratchTransaction();
  const std::string insert =
      "INSERT INTO vehicle_daily_mileage_source (vin, stat_date, protocol, source_key, source_ip,"
      " source_endpoint, platform_name, first_total_mileage_km, latest_total_mileage_km,"
      " daily_mileage_km, sample_count, first_event_time, latest_event_time, quality_status,"
      " quality_reason, is_selected) VALUES ('Z9SMOKEVIN0000003', '2026-03-02', 'JT808', '%KEY%',"
      " 'manual-z9s-excel', 'manual-z9s-excel', 'Z9s Excel Override', NULL, NULL, %KM%, 1,"
      " TIMESTAMP('2026-03-02', '00:00:00'), TIMESTAMP('2026-03-02', '23:59:59'), 'OK', 'smoke',"
      " 1) ON DUPLICATE KEY UPDATE daily_mileage_km = VALUES(daily_mileage_km)";
  // Works on a copy, so the template stays intact for the next call. The counts 5 and 4 are the
  // lengths of the two markers and have to change with them. The key's marker sits inside quotes,
  // the mileage's does not, so the latter has to be a number.
  auto statement = [&](std::string_view key, std::string_view km) {
    std::string sql = insert;
    sql.replace(sql.find("%KEY%"), 5, key);
    sql.replace(sql.find("%KM%"), 4, km);
    return sql;
  };
  // The third pair repeats the key of the first, so it turns 1.000 into 3.000, while the row of
  // the other key keeps its 2.000.
  for (auto [key, km] : {std::pair{"JT808:Z9SMOKEVIN0000003@PLATFORM:z9s_excel", "1.000"},
                         std::pair{"JT808:Z9SMOKEVIN0000003@PLATFORM:other", "2.000"},
                         std::pair{"JT808:Z9SMOKEVIN0000003@PLATFORM:z9s_excel", "3.000"}}) {
    auto result = execute(app(), statement(key, km));
    ASSERT_TRUE(result.has_value()) << describe(result.error());
  }

  auto rows = query(app(),
                    "SELECT source_key, daily_mileage_km FROM vehicle_daily_mileage_source"
                    " WHERE vin = 'Z9SMOKEVIN0000003' ORDER BY source_key");
  ASSERT_TRUE(rows.has_value()) << describe(rows.error());
  EXPECT_EQ(*rows, (std::vector<Row>{{"JT808:Z9SMOKEVIN0000003@PLATFORM:other", "2.000"},
                                     {"JT808:Z9SMOKEVIN0000003@PLATFORM:z9s_excel", "3.000"}}));
}

TEST_F(TestDb, ImportSourceRowExistsAndCanBeStamped) {
  beginScratchTransaction();
  // An apply run earlier against this server leaves the row stamped, and an
  // update that changes nothing counts no row.
  ASSERT_TRUE(execute(app(), "UPDATE vehicle_data_source SET enabled = 0 WHERE id = 661200").has_value());
  // The condition names protocol and source address besides the id, so a row with the right id but
  // other values counts as missing.
  auto updated = execute(app(),
                         "UPDATE vehicle_data_source SET enabled = 1,"
                         " latest_seen_at = '2026-06-30 23:59:59'"
                         " WHERE id = 661200 AND protocol = 'JT808'"
                         " AND source_ip = 'manual-z9s-excel'");
  ASSERT_TRUE(updated.has_value()) << describe(updated.error());
  // Has to be read before the next statement on this connection, which would replace the count.
  EXPECT_EQ(mysql_affected_rows(app()), 1u);
}

TEST_F(TestDb, TlsWithoutVerificationConnects) {
  auto conn = connect(appLogin(Tls::unverified));
  ASSERT_TRUE(conn.has_value()) << describe(conn.error());
  // The library returns a cipher name for an encrypted connection and null for a plain one, so
  // this shows that TLS is really in use.
  EXPECT_NE(mysql_get_ssl_cipher(conn->get()), nullptr);
}

TEST_F(TestDb, PlainConnectionsAreNotEncrypted) {
  // The fixture logs in with TLS off; the server offering TLS must not switch it on by itself.
  EXPECT_EQ(mysql_get_ssl_cipher(app()), nullptr);
}

// The certificate names a host other than 127.0.0.1, so checking it fails
// even though the CA is trusted.
TEST_F(TestDb, TlsVerifyingTheHostNameRefusesTheServer) {
  auto conn = connect(appLogin(Tls::verifyFull));
  ASSERT_FALSE(conn.has_value());
  // This number comes from the client library, not the server: the client itself breaks off during
  // the TLS handshake.
  EXPECT_EQ(conn.error().number, static_cast<unsigned>(CR_SSL_CONNECTION_ERROR))
      << describe(conn.error());
}

TEST(TestDbEnv, ParsesKeyValueLines) {
  // Each line tests one rule: the carriage return is dropped, paired quotes are removed, the split
  // is at the first equals sign so a=b stays whole, an empty value is kept, and a lone quote is
  // too short to be a pair. The last line has no newline and repeats TESTDB_PORT, so the later
  // value 34567 wins.
  const auto parsed = testdb::parseEnv(
      "# written by scripts/testdb\n"
      "\n"
      "TESTDB_PORT=23456\r\n"
      "TESTDB_ROOT_DSN='root@unix(/tmp/x/mysqld.sock)/fleet'\n"
      "TESTDB_APP_PASSWORD=a=b\n"
      "TESTDB_EMPTY=\n"
      "TESTDB_QUOTE='\n"
      "TESTDB_PORT=34567");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  const testdb::EnvMap expected = {
      {"TESTDB_PORT", "34567"},
      {"TESTDB_ROOT_DSN", "root@unix(/tmp/x/mysqld.sock)/fleet"},
      {"TESTDB_APP_PASSWORD", "a=b"},
      {"TESTDB_EMPTY", ""},
      {"TESTDB_QUOTE", "'"},
  };
  EXPECT_EQ(*parsed, expected);
}

TEST(TestDbEnv, RejectsLinesThatAreNotKeyValue) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Lines count from 1. In the first case a valid line comes before the bad one, and still no
  // values are returned; in the second the key is empty.
  const Case cases[] = {
      {"A=1\nnot a pair\n", "line 2 is not KEY=VALUE: not a pair"},
      {"=value\n", "line 1 is not KEY=VALUE: =value"},
  };
  for (const Case& c : cases) {
    const auto parsed = testdb::parseEnv(c.text);
    // Stops before error() is read, which is undefined when parsing succeeded.
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error);
  }
}

}  // namespace
