#pragma once
// What the server says of a table's columns beyond a result's metadata:
// each column's type as DDL would write it, and whether the server sets the
// column by itself (a generated column, or one with ON UPDATE), which the
// restore neither compares nor writes as it does the others.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_client.h"
#include "platform/error.h"

struct ColumnDefinition {
  std::string name;
  // COLUMN_TYPE with its character set and collation, if it has them:
  // "varchar(32) CHARACTER SET utf8mb4 COLLATE utf8mb4_0900_ai_ci".
  std::string sqlType;
  // CHARACTER_SET_NAME and COLLATION_NAME; empty for a column without them.
  std::string charset;
  std::string collation;
  bool generated = false;  // VIRTUAL, STORED or PERSISTENT GENERATED
  bool onUpdate = false;   // ON UPDATE CURRENT_TIMESTAMP and the like
  bool autoIncrement = false;
  bool nullable = true;
  // COLUMN_DEFAULT as the server words it: MySQL gives a literal bare and
  // marks an expression DEFAULT_GENERATED in EXTRA; MariaDB quotes a text
  // literal, spells a NULL default NULL, and gives an expression as it is.
  // None when the server gives NULL.
  std::optional<std::string> columnDefault;
  // EXTRA marks the default an expression (MySQL's DEFAULT_GENERATED).
  bool expressionDefault = false;
};

// The columns of `table` in the connection's database, in the table's
// order, from information_schema.COLUMNS. Fails with the server's error, or
// "table TABLE has no columns the connection can see" when it finds none.
[[nodiscard]] Result<std::vector<ColumnDefinition>> readColumnDefinitions(const Deadline& deadline,
                                                                          Connection& connection,
                                                                          std::string_view table);

// Whether EXTRA, as information_schema.COLUMNS gives it, marks a generated
// column or one the server sets on update. MySQL's DEFAULT_GENERATED marks
// an expression default, not a generated column.
[[nodiscard]] bool extraMarksGenerated(std::string_view extra);
[[nodiscard]] bool extraMarksOnUpdate(std::string_view extra);

// `name` as an SQL identifier: in backquotes, each backquote doubled.
[[nodiscard]] std::string quoteIdentifier(std::string_view name);
