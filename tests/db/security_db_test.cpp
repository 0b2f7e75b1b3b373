// The DSN's password never reaches the operator: whatever error a DSN or a
// connection attempt ends the run with, neither the error line nor standard
// output shows it. The whole run is driven in this process, so every layer
// between the option and the error line takes part.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "importer.h"
#include "input_fixture.h"
#include "temp_dir.h"
#include "testdb_env.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the tool's entry with `arguments`, its standard output and error sent
// to files for the time of the call.
Outcome runImporter(const TempDir& dir, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "z9-mileage-history-20260724");
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const std::string outPath = (dir.path() / "stdout").string();
  const std::string errPath = (dir.path() / "stderr").string();
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = ::dup(STDOUT_FILENO);
  const int savedErr = ::dup(STDERR_FILENO);
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  Outcome outcome;
  outcome.status = importerMain(static_cast<int>(arguments.size()), argv.data());
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(savedOut, STDOUT_FILENO);
  ::dup2(savedErr, STDERR_FILENO);
  for (const int fd : {out, err, savedOut, savedErr}) ::close(fd);
  outcome.out = slurp(outPath);
  outcome.err = slurp(errPath);
  return outcome;
}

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
      {fake, "z9app:{pw}@" + server + "/fleet?strict=true", ""},
      {fake, "z9app:{pw}@" + server + "/fleet?timeout=soon", ""},
      // Connections that fail: nothing listens, no socket, a certificate
      // that does not verify (with the right password), a wrong password.
      {fake, "z9app:{pw}@tcp(127.0.0.1:1)/fleet", "127.0.0.1"},
      {fake, "z9app:{pw}@unix(" + (dir.path() / "none.sock").string() + ")/fleet", ""},
      {real, "z9app:{pw}@" + server + "/fleet?tls=true", ""},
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
      const Outcome outcome = runImporter(dir, arguments);
      ::unsetenv("MYSQL_DSN");
      EXPECT_EQ(outcome.status, 1) << outcome.err;
      EXPECT_EQ(outcome.out, "");
      EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
      EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
      EXPECT_EQ(outcome.err.find(c.password), std::string::npos) << outcome.err;
      // Nor any telling piece of it.
      EXPECT_EQ(outcome.err.find(c.password.substr(0, 8)), std::string::npos) << outcome.err;
    }
  }
}

}  // namespace
