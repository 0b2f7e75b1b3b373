// Access to the throwaway database server that scripts/testdb starts for the
// tests. The server writes its coordinates to an env file of KEY=VALUE lines;
// CTest passes that file's path in $TESTDB_ENV to every test that requires
// the testdb fixture.
//
// Keys: TESTDB_DIR, TESTDB_SOCKET, TESTDB_PORT, TESTDB_DATABASE,
// TESTDB_APP_USER, TESTDB_APP_PASSWORD, TESTDB_ROOT_DSN, TESTDB_APP_DSN,
// TESTDB_RESTORE_USER, TESTDB_RESTORE_DSN (the restore's account: the two mileage tables only),
// TESTDB_CA (only for a server with TLS).
#pragma once

#include <cstdlib>
#include <expected>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testdb {

using EnvMap = std::map<std::string, std::string, std::less<>>;

// Parses the env file's text. Blank lines and lines starting with '#' are
// skipped; a value wrapped in single quotes (written so the file can be
// sourced by a shell) loses them. Returns the error text for a line without
// '=' or with an empty key.
[[nodiscard]] inline std::expected<EnvMap, std::string> parseEnv(std::string_view text) {
  EnvMap values;
  int lineNumber = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;

    const auto eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      return std::unexpected("line " + std::to_string(lineNumber) + " is not KEY=VALUE: " +
                             std::string(line));
    }
    std::string_view value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
      value = value.substr(1, value.size() - 2);
    }
    values.insert_or_assign(std::string(line.substr(0, eq)), std::string(value));
  }
  return values;
}

// Reads and parses the file named by the environment variable `variable`.
[[nodiscard]] inline std::expected<EnvMap, std::string> readEnvNamedBy(const char* variable) {
  const char* path = std::getenv(variable);
  if (path == nullptr || *path == '\0') {
    return std::unexpected(std::string(variable) +
                           " is not set; run this test through ctest, whose fixture starts the "
                           "server, or start one with scripts/testdb start DIR and set " +
                           variable + "=DIR/env");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected("cannot read the env file " + std::string(path) +
                           "; did the server's start test fail?");
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = parseEnv(text.str());
  if (!parsed) return std::unexpected(std::string(path) + ": " + parsed.error());
  return parsed;
}

// The file named by $TESTDB_ENV, read once per process.
[[nodiscard]] inline const std::expected<EnvMap, std::string>& loadEnv() {
  static const std::expected<EnvMap, std::string> loaded = readEnvNamedBy("TESTDB_ENV");
  return loaded;
}

// The value of key in a loaded env file. Throws std::runtime_error, which
// fails the calling test with the message, when the file or the key is
// missing.
[[nodiscard]] inline std::string envValue(const std::expected<EnvMap, std::string>& loaded,
                                          std::string_view key) {
  if (!loaded) throw std::runtime_error(loaded.error());
  const auto it = loaded->find(key);
  if (it == loaded->end()) {
    throw std::runtime_error("the env file has no " + std::string(key));
  }
  return it->second;
}

// The value of key in the env file of $TESTDB_ENV.
[[nodiscard]] inline std::string env(std::string_view key) { return envValue(loadEnv(), key); }

// The value of key in the env file of $TESTDB_PLAIN_ENV: a second server,
// started with --without-tls, for the tests that need one offering no TLS.
[[nodiscard]] inline std::string plainEnv(std::string_view key) {
  static const std::expected<EnvMap, std::string> loaded = readEnvNamedBy("TESTDB_PLAIN_ENV");
  return envValue(loaded, key);
}

// The value of key in the env file of $TESTDB_BINLOG_ENV: a further server,
// started with --with-binlog, for the tests of the binary log's limits.
[[nodiscard]] inline std::string binlogEnv(std::string_view key) {
  static const std::expected<EnvMap, std::string> loaded = readEnvNamedBy("TESTDB_BINLOG_ENV");
  return envValue(loaded, key);
}

}  // namespace testdb
