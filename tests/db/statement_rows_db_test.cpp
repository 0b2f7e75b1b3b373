// Rows of statements with parameters, streamed over the binary protocol,
// must read exactly as the same rows read over the text protocol: the
// restore compares the one with backups written from the other.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "db/db_client.h"
#include "backupset/backup_values.h"
#include "testdb_connection.h"

namespace {

using Texts = std::vector<std::vector<std::string>>;

// Every value of every row in the backup's text form.
template <class Rows>
Texts backupTexts(Rows& rows) {
  // Works on text and statement results alike, as long as they offer next(), columns(), values()
  // and error(), so both sides of a comparison go through the same conversion.
  Texts out;
  // Shared by all fields; a converted text may refer to it, so each one is copied into the row
  // before the next conversion.
  std::string scratch;
  while (rows.next()) {
    std::vector<std::string> row;
    for (std::size_t i = 0; i < rows.values().size(); ++i) {
      auto text = backupFieldText(rows.columns()[i], rows.values()[i], scratch);
      EXPECT_TRUE(text) << text.error().text;
      // A field that fails to convert leaves an empty text, which keeps later fields in their
      // columns.
      row.emplace_back(text ? *text : "");
    }
    out.push_back(std::move(row));
  }
  // A read error also ends the loop, so without this check a shortened result could pass for a
  // complete one.
  EXPECT_TRUE(rows.error()) << rows.error().error().text;
  return out;
}

// Builds a table with 16 columns of different types and three rows of ordinary values, extremes,
// zero dates and NULLs, and drops it after each test.
class StatementRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A run that was interrupted may have left the table behind, and CREATE TABLE would then fail.
    testdb::exec(root, "DROP TABLE IF EXISTS fleet.z9_statement_rows");
    testdb::exec(root, R"(CREATE TABLE fleet.z9_statement_rows (
        id int NOT NULL PRIMARY KEY, t tinyint, u bigint unsigned, y year, f float, d double,
        n decimal(14,3), day date, at datetime(6), stamp timestamp(3) NULL, span time(2),
        name varchar(32) NOT NULL, body text, raw blob, kind enum('a','b'), doc json))");
    // Zero dates and a month of 0 need a lax mode to get in.
    testdb::exec(root, "SET SESSION sql_mode = ''");
    // The u value of row 1 is the largest unsigned 64-bit number and does not fit a signed one.
    // The name in row 2 is a backslash followed by N, a real string that must not turn into NULL.
    testdb::exec(root, R"(INSERT INTO fleet.z9_statement_rows VALUES
        (1, -5, 18446744073709551615, 2026, 0.1, 1234567, -1234567.125, '2026-01-01',
         '2026-03-15 08:30:00.120000', '2026-03-15 08:30:00.500', '-12:30:00.25', 'a, "b"',
         REPEAT('long text, ', 100), X'00FF0A', 'b', '{"k": [1, 2]}'),
        (2, NULL, 0, 0, -0, 1e-300, 0, '0000-00-00', '2026-00-00 00:00:00', NULL, NULL, '\\N',
         '', '', NULL, NULL),
        (3, 127, 42, 1999, 3.4e38, -2.5e-7, 0.5, '1988-04-17', '1988-04-17 02:30:00', NULL,
         '838:59:59', ' 里程', 'x', NULL, 'a', 'null'))");
  }
  void TearDown() override { testdb::exec(root, "DROP TABLE IF EXISTS fleet.z9_statement_rows"); }

  // Root, because the application account may not create permanent tables.
  Connection root = testdb::connect("TESTDB_ROOT_DSN");
};

TEST_F(StatementRowsTest, ReadAsTheTextProtocolReads) {
  auto text = root.query(testdb::setupDeadline(), "SELECT * FROM fleet.z9_statement_rows ORDER BY id");
  ASSERT_TRUE(text) << text.error().text;
  const Texts expected = backupTexts(*text);
  // Without this, two empty results would compare as equal.
  ASSERT_EQ(expected.size(), 3u);
  (void)text->close();

  // All ids are above 0, so the condition keeps every row; the parameter is there to take the
  // statement path.
  const std::array<Param, 1> params{Param(0)};
  auto bound = root.queryRows(testdb::setupDeadline(),
                              "SELECT * FROM fleet.z9_statement_rows WHERE id > ? ORDER BY id", params);
  ASSERT_TRUE(bound) << bound.error().text;
  EXPECT_EQ(bound->columns().size(), 16u);
  // Column 11 is name, declared NOT NULL, and column 12 is body, which allows NULL.
  EXPECT_TRUE(bound->columns()[11].notNull);
  EXPECT_FALSE(bound->columns()[12].notNull);
  EXPECT_EQ(backupTexts(*bound), expected);
}

TEST_F(StatementRowsTest, ClosingEarlyLeavesTheConnectionUsable) {
  const std::array<Param, 1> params{Param(0)};
  auto bound = root.queryRows(testdb::setupDeadline(),
                              "SELECT * FROM fleet.z9_statement_rows WHERE id > ? ORDER BY id", params);
  ASSERT_TRUE(bound) << bound.error().text;
  // Reads one of three rows, so close() has to deal with two unread ones before the connection can
  // take another query.
  ASSERT_TRUE(bound->next());
  ASSERT_TRUE(bound->close());
  auto row = root.queryRow(testdb::setupDeadline(), "SELECT COUNT(*) FROM fleet.z9_statement_rows");
  ASSERT_TRUE(row) << row.error().text;
  // The fallback of -1 makes a failed conversion fail the comparison.
  EXPECT_EQ(row->int64(0).value_or(-1), 3);
}

TEST_F(StatementRowsTest, NullParameterIsNull) {
  for (bool interpolate : {false, true}) {
    SCOPED_TRACE(interpolate ? "interpolated" : "prepared");
    const auto dsn = normalizedDSN(testdb::env("TESTDB_ROOT_DSN"));
    ASSERT_TRUE(dsn);
    auto config = parseDSN(*dsn);
    ASSERT_TRUE(config);
    // When true, the client writes the values into the SQL text; when false, the server receives
    // them as bound parameters. NULL has to survive both ways.
    config->interpolateParams = interpolate;
    auto connection = Connection::open(*config, testdb::setupDeadline());
    ASSERT_TRUE(connection) << connection.error().text;
    // The second value is a control: it shows that IS NULL is not simply true for any parameter.
    const std::array<Param, 2> params{Param::null(), Param("x")};
    auto rows = connection->queryRows(testdb::setupDeadline(), "SELECT ? IS NULL, ? IS NULL", params);
    ASSERT_TRUE(rows) << rows.error().text;
    ASSERT_TRUE(rows->next());
    EXPECT_EQ(rows->values()[0].bytes, "1");
    EXPECT_EQ(rows->values()[1].bytes, "0");
    EXPECT_FALSE(rows->next());
    EXPECT_TRUE(rows->error());
  }
}

}  // namespace
