#pragma once
// Set-up and inspection of the throwaway server's fleet database for tests
// that run the tool against it: statements as root, table checksums, and
// clean-up of the rows a test owns.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "db/db_client.h"
#include "db/dsn.h"
#include "testdb_env.h"

class FleetDb {
 public:
  // As root on the test server, or on the server `rootDsn` names.
  explicit FleetDb(const std::string& rootDsn = testdb::env("TESTDB_ROOT_DSN")) {
    auto dsn = normalizedDSN(rootDsn);
    EXPECT_TRUE(dsn) << dsn.error().text;
    auto config = parseDSN(*dsn);
    auto opened = Connection::open(*config, deadline());
    EXPECT_TRUE(opened) << opened.error().text;
    if (opened) connection_.emplace(std::move(*opened));
  }

  static Deadline deadline() { return Deadline::after(std::chrono::seconds(60)); }

  void exec(std::string_view sql, std::initializer_list<Param> params = {}) {
    ASSERT_TRUE(connection_);
    auto done = connection_->exec(deadline(), sql, params);
    ASSERT_TRUE(done) << sql << ": " << done.error().text;
  }

  // A statement that may fail: its error, for a test that expects one.
  Status tryExec(std::string_view sql) {
    if (!connection_) return failure("no connection");
    auto done = connection_->exec(deadline(), sql);
    if (!done) return failure(done.error());
    return {};
  }

  // Every row of a query, each value as text ("NULL" for NULL).
  std::vector<std::vector<std::string>> rows(std::string_view sql) {
    std::vector<std::vector<std::string>> out;
    if (!connection_) return out;
    auto result = connection_->query(deadline(), sql);
    EXPECT_TRUE(result) << sql << ": " << result.error().text;
    if (!result) return out;
    while (result->next()) {
      std::vector<std::string> row;
      for (const Value& value : result->values()) {
        row.push_back(value.isNull ? "NULL" : std::string(value.bytes));
      }
      out.push_back(std::move(row));
    }
    EXPECT_TRUE(result->error()) << result->error().error().text;
    return out;
  }

  // CHECKSUM TABLE of each table of the database: equal before and after
  // means the run changed nothing.
  std::map<std::string, std::string> checksums() {
    std::map<std::string, std::string> sums;
    for (const char* table : {"vehicle", "vehicle_identifier", "vehicle_daily_mileage",
                              "vehicle_daily_mileage_source", "vehicle_data_source"}) {
      const auto result = rows(std::string("CHECKSUM TABLE fleet.") + table + " EXTENDED");
      sums[table] = result.empty() ? "" : result[0][1];
    }
    return sums;
  }

 private:
  std::optional<Connection> connection_;
};
