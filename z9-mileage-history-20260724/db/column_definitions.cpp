/*
 * Reads a table's columns from information_schema and turns each row into a ColumnDefinition,
 * finding the server-set markers by searching EXTRA for fixed words. The select order of the query
 * fixes the indexes that readColumnDefinitions uses, so the two must change together.
 */
#include "db/column_definitions.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

namespace {

// DATABASE() keeps out tables of the same name in other schemas, and the ordering is needed
// because SQL promises no row order without it.
constexpr std::string_view columnsQuery =
    "SELECT COLUMN_NAME, COLUMN_TYPE, CHARACTER_SET_NAME, COLLATION_NAME, EXTRA, IS_NULLABLE, COLUMN_DEFAULT"
    " FROM information_schema.COLUMNS"
    " WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?"
    " ORDER BY ORDINAL_POSITION";

std::string upper(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::toupper is undefined for negative values, which a
  // plain char above 127 can become.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

}  // namespace

bool extraMarksGenerated(std::string_view extra) {
  const std::string words = upper(extra);
  // Matched as whole phrases, so that DEFAULT_GENERATED, written with an underscore, does not
  // count.
  for (std::string_view kind : {"VIRTUAL GENERATED", "STORED GENERATED", "PERSISTENT GENERATED"}) {
    if (words.find(kind) != std::string::npos) return true;
  }
  return false;
}

bool extraMarksOnUpdate(std::string_view extra) {
  return upper(extra).find("ON UPDATE") != std::string::npos;
}

std::string quoteIdentifier(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    // Doubling keeps a backquote inside the identifier: the name a`b becomes `a``b`.
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return out;
}

Result<std::vector<ColumnDefinition>> readColumnDefinitions(const Deadline& deadline,
                                                            Connection& connection,
                                                            std::string_view table) {
  const std::array<Param, 1> params{Param(table)};
  auto rows = connection.queryRows(deadline, columnsQuery, params);
  if (!rows) return failure(rows.error());
  std::vector<ColumnDefinition> columns;
  while (rows->next()) {
    const auto values = rows->values();
    ColumnDefinition column;
    column.name = std::string(values[0].bytes);
    column.sqlType = std::string(values[1].bytes);
    if (!values[2].isNull) column.charset = std::string(values[2].bytes);
    if (!values[3].isNull) column.collation = std::string(values[3].bytes);
    // A column without a character set, such as an integer, keeps its bare COLUMN_TYPE.
    if (!column.charset.empty()) column.sqlType += " CHARACTER SET " + column.charset;
    if (!column.collation.empty()) column.sqlType += " COLLATE " + column.collation;
    column.generated = extraMarksGenerated(values[4].bytes);
    column.onUpdate = extraMarksOnUpdate(values[4].bytes);
    const std::string extra = upper(values[4].bytes);
    column.autoIncrement = extra.find("AUTO_INCREMENT") != std::string::npos;
    column.expressionDefault = extra.find("DEFAULT_GENERATED") != std::string::npos;
    column.nullable = values[5].bytes == "YES";
    if (!values[6].isNull) column.columnDefault = std::string(values[6].bytes);
    columns.push_back(std::move(column));
  }
  // The loop also ends when reading fails, so this check is what tells a complete list from one
  // cut short.
  if (auto ended = rows->error(); !ended) return failure(ended.error());
  if (auto closed = rows->close(); !closed) return failure(closed.error());
  // information_schema answers an unknown table with no rows rather than an error, so the empty
  // result is turned into one here.
  if (columns.empty()) return failure(fmt::format("table {} has no columns the connection can see", table));
  return columns;
}
