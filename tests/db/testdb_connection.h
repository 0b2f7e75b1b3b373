#pragma once
// Connections to the throwaway server for tests that call the database
// layer directly. Set-up failures throw with the step that failed, so they
// read clearly in a test's output.

#include <chrono>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "db/db_client.h"
#include "db/deadline.h"
#include "db/dsn.h"
#include "testdb_env.h"

namespace testdb {

// A generous bound for opening connections and set-up statements.
inline Deadline setupDeadline() { return Deadline::after(std::chrono::seconds(60)); }

// Opens the DSN that the env file holds under `key`.
inline Connection connect(std::string_view key, bool columnsWithAlias = false) {
  const auto dsn = normalizedDSN(env(key));
  if (!dsn) throw std::runtime_error("normalize: " + dsn.error().text);
  auto config = parseDSN(*dsn);
  if (!config) throw std::runtime_error("parse: " + config.error().text);
  config->columnsWithAlias = columnsWithAlias;
  auto connection = Connection::open(*config, setupDeadline());
  if (!connection) throw std::runtime_error("open: " + connection.error().text);
  return std::move(*connection);
}

// Runs one statement.
inline void exec(Connection& connection, std::string_view sql,
                 std::initializer_list<Param> params = {}) {
  const auto done = connection.exec(setupDeadline(), sql, params);
  if (!done) throw std::runtime_error(std::string(sql) + ": " + done.error().text);
}

}  // namespace testdb
