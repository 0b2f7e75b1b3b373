// The DSN's password never reaches the operator: whatever error a DSN or a
// connection attempt ends the run with, neither the error line nor standard
// output shows it. The whole run is driven in this process, so every layer
// between the option and the error line takes part.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/db_client.h"
#include "db/dsn.h"
#include "input_fixture.h"
#include "run_in_process.h"
#include "temp_dir.h"
#include "testdb_connection.h"
#include "testdb_env.h"

namespace {

TEST(PasswordSecrecy, NoDsnOrConnectionErrorShowsThePassword) {
  TempDir dir;
  const std::string input = dir.write("in.csv", std::string(inputHeader) + periodRows("SEC-1", "1"));
  const std::string port = testdb::env("TESTDB_PORT");
  const std::string real = testdb::env("TESTDB_APP_PASSWORD");
  // Holds the characters that end the user and the address parts.
  const std::string fake = "Zq7:Se@cr(et)Pw";
  const std::string server = fmt::format("tcp(127.0.0.1:{})", port);

  struct Case {
    std::string password;
    std::string dsn;    // {pw} stands for the password
    std::string error;  // a part of the error line that shows which failure it was
  };
  const std::vector<Case> cases = {
      // DSN syntax: the password sits in the text that fails to parse.
      {fake, "z9app:{pw}@" + server, "invalid DSN: missing the slash separating the database name"},
      {fake, "z9app:{pw}@tcp(127.0.0.1:" + port + "/fleet", "invalid DSN"},
      {fake, "z9app:{pw}@" + server + "/fleet?tls=nosuch", "invalid value / unknown config name: nosuch"},
      {fake, "z9app:{pw}@" + server + "/fleet?allowAllFiles=maybe", "invalid bool value: maybe"},
      {fake, "z9app:{pw}@" + server + "/fl%zzeet", "invalid dbname"},
      {fake, "z9app:{pw}@bogus/fleet", "default addr for network 'bogus' unknown"},
      {fake, "z9app:{pw}@" + server + "/fleet?strict=true", "strict mode has been removed"},
      {fake, "z9app:{pw}@" + server + "/fleet?timeout=soon", "time: invalid duration \"soon\""},
      // Connections that fail: nothing listens, no socket, a certificate
      // that does not verify (with the right password), a wrong password.
      {fake, "z9app:{pw}@tcp(127.0.0.1:1)/fleet", "127.0.0.1"},
      {fake, "z9app:{pw}@unix(" + (dir.path() / "none.sock").string() + ")/fleet",
       "Can't connect to local server through socket '" + (dir.path() / "none.sock").string() + "' (2)"},
      {real, "z9app:{pw}@" + server + "/fleet?tls=true", "TLS/SSL error: self-signed certificate in certificate chain"},
      {real + "x", "z9app:{pw}@" + server + "/fleet", "Error 1045 (28000): "},
  };
  for (const Case& c : cases) {
    std::string dsn = c.dsn;
    dsn.replace(dsn.find("{pw}"), 4, c.password);
    SCOPED_TRACE(dsn);
    for (const bool fromOption : {false, true}) {
      std::vector<std::string> arguments = {"-input", input, "-timeout=20s"};
      if (fromOption) {
        arguments.insert(arguments.end(), {"-mysql-dsn", dsn});
      } else {
        ::setenv("MYSQL_DSN", dsn.c_str(), 1);
      }
      const ProcessOutcome outcome = runImporterInProcess(dir, arguments);
      ::unsetenv("MYSQL_DSN");
      EXPECT_EQ(outcome.exitStatus, 1) << outcome.err;
      EXPECT_EQ(outcome.out, "");
      EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
      EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
      EXPECT_EQ(outcome.err.find(c.password), std::string::npos) << outcome.err;
      // Nor any telling piece of it.
      EXPECT_EQ(outcome.err.find(c.password.substr(0, 8)), std::string::npos) << outcome.err;
    }
  }
}

// A password whose "/" cut it apart in a DSN without the database slash
// lands in the network, the address or the database name, which the client
// and the server repeat in their errors: those parts stay hidden there too.
TEST(PasswordSecrecy, PiecesOfACutApartPasswordStayHidden) {
  TempDir dir;
  const std::string input = dir.write("in.csv", std::string(inputHeader) + periodRows("SEC-1", "1"));
  const std::string port = testdb::env("TESTDB_PORT");
  const std::string real = testdb::env("TESTDB_APP_PASSWORD");
  const std::string server = fmt::format("tcp(127.0.0.1:{})", port);
  struct Case {
    std::string dsn;
    std::string error;  // the error line with the hidden part
    std::string piece;  // a piece of the password that must not show
  };
  const std::vector<Case> cases = {
      // The client's message names the socket path and the host.
      {"z9app:Se@unix(" + (dir.path() / "cr:et.sock").string() + ")/Pw@" + server,
       "Can't connect to local server through socket '***' (2)", "et.sock"},
      {"z9app:Se@tcp(127.0.0.2:1)/cr:et@" + server, "Can't connect to server on '***' (111)",
       "127.0.0.2"},
      // The tool's own message names the network.
      {"z9app:Se@tcq(h:1)/cr:et@" + server, "unsupported network ***", "tcq"},
      // The server's message names the database; the login itself works.
      {"z9app:" + real + "@" + server + "/fl:eet@x",
       "Error 1044 (42000): Access denied for user 'z9app'@'%' to database '***'", "fl:eet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    const ProcessOutcome outcome = runImporterInProcess(dir, {"-input", input, "-timeout=20s", "-mysql-dsn", c.dsn});
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.error + "\n");
    EXPECT_EQ(outcome.err.find(c.piece), std::string::npos) << outcome.err;
  }
}

// Neither the client nor the server repeats the password, so their errors
// reach the operator as they are worded, whatever text the password has.
TEST(PasswordSecrecy, ErrorsAreNotEditedForThePassword) {
  TempDir dir;
  const auto deadline = [] { return Deadline::after(std::chrono::seconds(30)); };
  auto app = parseDSN(testdb::env("TESTDB_APP_DSN"));
  ASSERT_TRUE(app) << app.error().text;

  // Every password of the table occurs in the values, numbers, codes and
  // paths of the errors below.
  const std::vector<std::string> passwords = {"1", "a", "2026", "HY000", "Error", "s3cret"};
  const std::string value = "Error s3cret a1 HY000 2026-01-01";
  const std::string socket = (dir.path() / "Error-HY000-2026-a1.sock").string();

  // The error of each failure, with `password` in the DSN.
  const auto refusedLogin = [&](const std::string& password) {
    DsnConfig config = *app;
    config.password = password;
    auto opened = Connection::open(config, deadline());
    return opened ? std::string("opened") : opened.error().text;
  };
  const auto unreachable = [&](const std::string& password, const std::string& network,
                               const std::string& address) {
    DsnConfig config = *app;
    config.password = password;
    config.network = network;
    config.address = address;
    auto opened = Connection::open(config, deadline());
    return opened ? std::string("opened") : opened.error().text;
  };
  // A duplicate key, as a text statement and as a prepared one, logged in
  // with `password` as an account of its own.
  Connection root = testdb::connect("TESTDB_ROOT_DSN");
  const auto duplicates = [&](const std::string& password) {
    testdb::exec(root, "DROP USER IF EXISTS 'z9secret'@'%'");
    testdb::exec(root, "CREATE USER 'z9secret'@'%' IDENTIFIED BY '" + password + "'");
    testdb::exec(root, "GRANT CREATE TEMPORARY TABLES ON fleet.* TO 'z9secret'@'%'");
    DsnConfig config = *app;
    config.user = "z9secret";
    config.password = password;
    auto opened = Connection::open(config, deadline());
    if (!opened) throw std::runtime_error("open: " + opened.error().text);
    testdb::exec(*opened, "CREATE TEMPORARY TABLE secret_probe (k varchar(64) PRIMARY KEY)");
    testdb::exec(*opened, "INSERT INTO secret_probe VALUES (?)", {Param(value)});
    auto asText = opened->exec(deadline(), "INSERT INTO secret_probe VALUES ('" + value + "')");
    auto prepared = opened->exec(deadline(), "INSERT INTO secret_probe VALUES (?)", {Param(value)});
    return std::vector<std::string>{asText ? "inserted" : asText.error().text,
                                    prepared ? "inserted" : prepared.error().text};
  };

  // Worded with a password that none of them holds.
  const std::string other = "Zq7-other";
  const std::string login = refusedLogin(other);
  ASSERT_TRUE(login.starts_with("Error 1045 (28000): Access denied for user 'z9app'@")) << login;
  const std::string noSocket = unreachable(other, "unix", socket);
  ASSERT_NE(noSocket.find("'" + socket + "'"), std::string::npos) << noSocket;
  const std::string noServer = unreachable(other, "tcp", "127.0.0.1:1");
  ASSERT_EQ(noServer, "Can't connect to server on '127.0.0.1' (111)");
  const std::string duplicate = "Error 1062 (23000): Duplicate entry '" + value + "' for key 'PRIMARY'";

  for (const std::string& password : passwords) {
    SCOPED_TRACE(password);
    EXPECT_EQ(refusedLogin(password), login);
    EXPECT_EQ(unreachable(password, "unix", socket), noSocket);
    EXPECT_EQ(unreachable(password, "tcp", "127.0.0.1:1"), noServer);
    EXPECT_EQ(duplicates(password), std::vector<std::string>(2, duplicate));
  }
  testdb::exec(root, "DROP USER IF EXISTS 'z9secret'@'%'");
}

}  // namespace
