/*
 * Reads table layouts and rows from the server in the form the restore compares with its backups.
 * readShape learns the current columns, and readAll then turns a result with those columns into
 * rows that hold each value twice, raw and as backup text. Positions in raw, text, columns and
 * names all correspond, so an index from find or require serves for each of them.
 */
#include "restore_tables.h"

#include <fmt/format.h>

#include "platform/text_quote.h"
#include "backupset/backup_values.h"

std::optional<std::size_t> TableShape::find(std::string_view name) const {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

Result<std::size_t> TableShape::require(std::string_view name) const {
  if (auto at = find(name)) return *at;
  return failure(fmt::format("table {} has no column {}", table, name));
}

std::vector<std::string> TableShape::headerNames() const {
  std::vector<std::string> header;
  for (const Column& column : columns) header.push_back(column.name);
  return header;
}

// The condition is never true, so the server sends the column descriptions without any row. The
// statement is built before table and alias are moved into the shape.
Result<TableShape> readShape(const Deadline& deadline, Connection& connection, std::string table,
                             std::string alias) {
  // Table and alias are fixed names of this program, never input.
  const std::string sql = fmt::format("SELECT {0}.* FROM {1} {0} WHERE 1 = 0", alias, table);
  auto rows = connection.query(deadline, sql);
  if (!rows) return failure(rows.error());
  TableShape shape{std::move(table), std::move(alias), rows->columns(), {}};
  for (const Column& column : shape.columns) {
    // Drops the alias up to the first dot, so "m.vin" becomes "vin"; a name without a dot stays
    // whole.
    const auto dot = column.name.find('.');
    shape.names.push_back(dot == std::string::npos ? column.name : column.name.substr(dot + 1));
  }
  if (auto closed = rows->close(); !closed) return failure(closed.error());
  return shape;
}

Result<std::vector<TableRow>> readAll(StatementRows& rows, const TableShape& shape) {
  std::vector<TableRow> out;
  // Compares only the number of columns, not their names or types, to notice a table altered since
  // readShape.
  if (rows.columns().size() != shape.columns.size()) {
    return failure(fmt::format("table {} changed its columns during the restore", shape.table));
  }
  std::string scratch;
  while (rows.next()) {
    TableRow row;
    const auto values = rows.values();
    row.raw.reserve(values.size());
    row.text.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const Value& value = values[i];
      row.raw.push_back(value.isNull ? std::nullopt : std::optional<std::string>(value.bytes));
      auto text = backupFieldText(rows.columns()[i], value, scratch);
      if (!text) return failure(text.error());
      // Copied at once, because scratch is used again for the next value.
      row.text.emplace_back(*text);
    }
    out.push_back(std::move(row));
  }
  // The loop ends alike at the last row and on a failure, so the error must be checked before the
  // rows count as complete.
  if (auto ended = rows.error(); !ended) return failure(ended.error());
  if (auto closed = rows.close(); !closed) return failure(closed.error());
  return out;
}

std::string pairName(std::string_view vin, std::string_view statDate) {
  return fmt::format("(vin {}, stat_date {})", quoteText(vin), statDate);
}

std::string candidateName(std::string_view vin, std::string_view statDate,
                          std::string_view sourceKey) {
  return fmt::format("(vin {}, stat_date {}, source_key {})", quoteText(vin), statDate,
                     quoteText(sourceKey));
}
