/*
 * Chooses the collation for the stage table from the columns it will be joined with, or fails with
 * a message naming the column at fault. readStageCollation looks up the three VIN-holding columns
 * in the database and hands them on in a fixed order. decideStageCollation works on that list
 * alone, without a connection: it checks each column by itself first and then compares the rest
 * with the first.
 */
#include "staging/stage_collation.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include <fmt/format.h>

#include "db/column_definitions.h"
#include "facts/apply_writes.h"
#include "platform/text_quote.h"

namespace {

// The name ends up unquoted in a CREATE statement, so "utf8mb4_0900_ai_ci" passes while an empty
// name or one with a space or quote does not. Taking unsigned char matters: isalnum is undefined
// for negative values.
bool plainIdentifier(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

bool sameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string nameOf(const VinColumn& column) { return fmt::format("{}.{}", column.table, column.column); }

}  // namespace

Result<std::string> decideStageCollation(std::span<const VinColumn> columns) {
  // Character set and name are checked for all columns before any two are compared, so a utf8mb3
  // column is reported as such and not as a collation mismatch.
  for (const VinColumn& column : columns) {
    if (column.charset != "utf8mb4") {
      return failure(fmt::format("{} has character set {}: the import compares VINs in utf8mb4 only",
                                 nameOf(column), column.charset.empty() ? "none" : column.charset));
    }
    if (!plainIdentifier(column.collation)) {
      return failure(fmt::format("{} has the collation {}, which is no plain name", nameOf(column),
                                 quoteText(column.collation)));
    }
  }
  // Must come before front(), which is undefined on an empty span. With a single column the loop
  // below has nothing to compare and that column's collation is returned.
  if (columns.empty()) return failure("no VIN column to take the stage's collation from");
  const VinColumn& governing = columns.front();
  for (const VinColumn& column : columns.subspan(1)) {
    if (column.collation != governing.collation) {
      return failure(fmt::format("{} compares as {} but {} as {}: both tables must compare VINs alike",
                                 nameOf(column), column.collation, nameOf(governing), governing.collation));
    }
  }
  return governing.collation;
}

Result<std::string> readStageCollation(const Deadline& deadline, Connection& connection) {
  struct Wanted {
    std::string_view table, column;
  };
  // The order matters twice: the first entry becomes the governing column, and the two candidate
  // entries stand together so that one read of that table's definitions serves both.
  const std::array<Wanted, 3> wanted = {{{applyWrites::finalTable, applyWrites::finalKey.vin},
                                         {applyWrites::candidateTable, applyWrites::candidateKey.vin},
                                         {applyWrites::candidateTable, applyWrites::candidateKey.sourceKey}}};
  std::vector<VinColumn> columns;
  std::string_view readTable;
  std::vector<ColumnDefinition> definitions;
  for (const Wanted& want : wanted) {
    if (want.table != readTable) {
      auto read = readColumnDefinitions(deadline, connection, want.table);
      if (!read) return failure(read.error());
      definitions = std::move(*read);
      readTable = want.table;
    }
    // Column names compare without case, as the server's do.
    const auto found = std::ranges::find_if(
        definitions, [&](const ColumnDefinition& definition) { return sameName(definition.name, want.column); });
    if (found == definitions.end()) {
      return failure(fmt::format("table {} has no column {}", want.table, want.column));
    }
    columns.push_back({std::string(want.table), std::string(want.column), found->charset, found->collation});
  }
  return decideStageCollation(columns);
}
