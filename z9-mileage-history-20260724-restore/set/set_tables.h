#pragma once
// The mileage tables as the restore of a backup set sees them, and the
// temporary tables it loads from the set's files so that every check and
// write runs as one statement over all pairs:
//
//   tmp_z9_restore_staged     the staged pairs and their mileage, keyed as
//                             the apply's stage was, so the server matches
//                             VINs as it did for the apply, and whether the
//                             backups hold the pair's final row and the
//                             import's candidate row
//   tmp_z9_restore_final      per backed-up final row: its place in the
//                             backup (seq), its key, and the values the
//                             restore may write back
//   tmp_z9_restore_candidate  the same per backed-up candidate row, with
//                             whether it is the import's own row
//
// A value the backup cannot carry exactly is loaded as NULL and noted: the
// restore refuses before it writes such a value back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "set_files.h"
#include "db/column_definitions.h"
#include "db/db_client.h"
#include "facts/import_constants.h"
#include "platform/error.h"
#include "platform/time_zone.h"
#include "restore_tables.h"

inline constexpr std::string_view stagedTempTable = "tmp_z9_restore_staged";
inline constexpr std::string_view finalTempTable = "tmp_z9_restore_final";
inline constexpr std::string_view candidateTempTable = "tmp_z9_restore_candidate";

// Marks the backed-up candidate rows that are the import's, by the server's
// comparison of source keys, as the apply's deselect told them.
[[nodiscard]] std::string markImportRowsSql();

// A mileage table: its result columns, what the server says of each, and
// which of them the restore writes back on a row the apply wrote.
struct RestoreTable {
  TableShape shape;
  std::vector<ColumnDefinition> definitions;  // one per column of shape
  std::vector<bool> assigned;                 // by the apply's upsert
  std::vector<std::size_t> keys;              // vin, stat_date[, source_key]
  // The columns the restore puts back on a row the apply wrote: those the
  // apply assigns, then those the server sets on update (a generated one
  // never), in the table's order within each group.
  std::vector<std::size_t> putBack;

  [[nodiscard]] bool generated(std::size_t column) const { return definitions[column].generated; }
  [[nodiscard]] bool onUpdate(std::size_t column) const { return definitions[column].onUpdate; }
  [[nodiscard]] const std::string& name(std::size_t column) const { return shape.names[column]; }
};

// Reads the table's columns as "SELECT alias.* FROM table alias" returns
// them and as information_schema describes them. Fails when the table lacks
// one of `keys` or `assigned`.
[[nodiscard]] Result<RestoreTable> describeTable(const Deadline& deadline, Connection& connection,
                                                 std::string table, std::string alias,
                                                 std::span<const std::string_view> keys,
                                                 std::span<const std::string_view> assigned);

// A reason to refuse the restore, tied to the pair it concerns, so that of
// several the first in key order is the one reported.
struct Refusal {
  std::string vin;
  std::string statDate;  // YYYY-MM-DD
  Error error;
};

struct LoadedSet {
  std::int64_t pairs = 0;          // staged rows
  std::int64_t finalRows = 0;      // backed-up final rows
  std::int64_t candidateRows = 0;  // backed-up candidate rows
  // The first backed-up final row with a value that cannot be put back.
  std::optional<Refusal> unexactFinal;
};

// Creates the three temporary tables and loads them from the set's staged
// rows and its two backups. Refuses, naming the file, a header that is not
// the table's columns ("the table changed since the apply"). Fails with the
// server's error or the file's. The staged pairs' VINs compare under
// `stagedCollation`, the one the apply's stage compared them under (a plain
// utf8mb4 collation name, written into the table's definition).
[[nodiscard]] Result<LoadedSet> loadSet(const Deadline& deadline, Connection& connection,
                                        BackupSetFiles& files, const RestoreTable& final,
                                        const RestoreTable& candidate, const TimeZone& zone,
                                        std::string_view stagedCollation = z9::defaultStageCollation);

// The header of a set's file as plain column names: each name without the
// alias and full stop that columnsWithAlias puts first.
[[nodiscard]] std::vector<std::string> plainNames(const std::vector<std::string>& header,
                                                  std::string_view alias);

// The value to write back into column `at` of `table` for the backup text
// `text`; a TIMESTAMP goes back as its wall clock only where the server
// stamps it on update.
[[nodiscard]] Result<std::optional<std::string>> putBackValue(const RestoreTable& table,
                                                              std::size_t at, std::string_view text,
                                                              const TimeZone& zone);
