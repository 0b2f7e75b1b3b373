#pragma once
// The two mileage tables as the restore sees them: their columns as the
// server reports them now, and rows read with each value both as bound back
// to the server and in the backup's text form.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_client.h"
#include "platform/error.h"

struct TableShape {
  std::string table;  // "vehicle_daily_mileage"
  std::string alias;  // "m", the alias of the importer's backup query
  std::vector<Column> columns;
  // The column names without the alias that columnsWithAlias puts first.
  std::vector<std::string> names;

  // The index of the column `name`; empty when the table has none.
  [[nodiscard]] std::optional<std::size_t> find(std::string_view name) const;
  // The index of a column the restore needs; fails naming the table.
  [[nodiscard]] Result<std::size_t> require(std::string_view name) const;
  // The names as the backup's header must give them.
  [[nodiscard]] std::vector<std::string> headerNames() const;
};

// One row: every value as read (empty for NULL), and as the backup writes it.
struct TableRow {
  std::vector<std::optional<std::string>> raw;
  std::vector<std::string> text;
};

// The columns of `table`, read as "SELECT alias.* FROM table alias" reads
// them.
[[nodiscard]] Result<TableShape> readShape(const Deadline& deadline, Connection& connection,
                                           std::string table, std::string alias);

// Reads every row of `rows`, whose columns must be those of `shape`.
[[nodiscard]] Result<std::vector<TableRow>> readAll(StatementRows& rows, const TableShape& shape);

// The row's name in messages: (vin "V", stat_date D[, source_key "K"]).
[[nodiscard]] std::string pairName(std::string_view vin, std::string_view statDate);
[[nodiscard]] std::string candidateName(std::string_view vin, std::string_view statDate,
                                        std::string_view sourceKey);
