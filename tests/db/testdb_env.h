// Access to the throwaway database server that scripts/testdb starts for the
// tests. The server writes its coordinates to an env file of KEY=VALUE lines;
// CTest passes that file's path in $TESTDB_ENV to every test that requires
// the testdb fixture.
//
// Keys: TESTDB_DIR, TESTDB_SOCKET, TESTDB_PORT, TESTDB_DATABASE,
// TESTDB_APP_USER, TESTDB_APP_PASSWORD, TESTDB_ROOT_DSN, TESTDB_APP_DSN,
// TESTDB_RESTORE_USER, TESTDB_RESTORE_DSN (the restore's account: the two mileage tables only),
// TESTDB_CA.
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

// Reads and parses the file named by $TESTDB_ENV, once per process.
[[nodiscard]] inline const std::expected<EnvMap, std::string>& loadEnv() {
  static const std::expected<EnvMap, std::string> loaded =
      []() -> std::expected<EnvMap, std::string> {
    const char* path = std::getenv("TESTDB_ENV");
    if (path == nullptr || *path == '\0') {
      return std::unexpected(std::string(
          "TESTDB_ENV is not set; run this test through ctest, whose testdb fixture starts the "
          "server, or start one with scripts/testdb start DIR and set TESTDB_ENV=DIR/env"));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      return std::unexpected("cannot read the testdb env file " + std::string(path) +
                             "; did the testdb.start test fail?");
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto parsed = parseEnv(text.str());
    if (!parsed) return std::unexpected(std::string(path) + ": " + parsed.error());
    return parsed;
  }();
  return loaded;
}

// The value of key in the env file. Throws std::runtime_error, which fails
// the calling test with the message, when the file or the key is missing.
[[nodiscard]] inline std::string env(std::string_view key) {
  const auto& loaded = loadEnv();
  if (!loaded) throw std::runtime_error(loaded.error());
  const auto it = loaded->find(key);
  if (it == loaded->end()) {
    throw std::runtime_error("the testdb env file has no " + std::string(key));
  }
  return it->second;
}

}  // namespace testdb
