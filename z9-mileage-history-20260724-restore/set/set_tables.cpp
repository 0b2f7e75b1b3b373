/*
 * Loads a backup set into three temporary tables, so that later statements can check and write
 * over all pairs at once. describeTable first works out from the live table which columns are keys
 * and which are put back. loadSet then takes the staged rows, the final backup and the candidate
 * backup in that order, converts their keys, dates and put-back values to stored form and sends
 * the rows in batches. The flags come last, because they join the staged rows with both backups
 * and need is_import to be filled. An error ends the load before its commit.
 */
#include "set_tables.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/batch_insert.h"
#include "platform/text_quote.h"
#include "facts/apply_writes.h"
#include "facts/import_constants.h"
#include "restore_values.h"
#include "status/progress.h"

namespace {

// Parameters per insert statement: far below the server's 65,535, and
// large enough that a statement carries hundreds of rows.
constexpr std::size_t paramsPerStatement = 6000;

// The staged rows' five columns give 6000 / 5 = 1200 rows a statement. The lower bound of one
// keeps a table of more than 6000 columns from getting zero rows; `columns` itself must not be
// zero.
std::size_t rowsPerStatement(std::size_t columns) {
  return std::max<std::size_t>(1, paramsPerStatement / columns);
}

// The stage's key as the stage table defines it: the server compares these
// VINs as it compared the apply's, under the collation the apply staged
// under.
constexpr std::string_view createStaged =
    "CREATE TEMPORARY TABLE tmp_z9_restore_staged ("
    "vin varchar(32) NOT NULL, "
    "stat_date date NOT NULL, "
    "daily_mileage_km decimal(18,3) NOT NULL, "
    "final_backed_up tinyint NOT NULL DEFAULT 0, "
    "import_backed_up tinyint NOT NULL DEFAULT 0, "
    "first_event datetime NOT NULL, "
    "latest_event datetime NOT NULL, "
    "PRIMARY KEY (vin, stat_date)"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci";

// The definition ends with the collation's name, so whatever follows the last "COLLATE=" is
// replaced. A table option added after the name in createStaged would be lost here.
std::string createStagedSql(std::string_view collation) {
  if (collation == z9::defaultStageCollation) return std::string(createStaged);
  const std::string_view options = "COLLATE=";
  return std::string(createStaged.substr(0, createStaged.rfind(options) + options.size())) + std::string(collation);
}

// The order counts: the header is compared with this list name by name, and loadSet then takes the
// fields by position 0, 1 and 2.
const std::vector<std::string> stagedColumns = {"vin", "stat_date", "daily_mileage_km"};

// The column of the staged rows' dates, read as the backups write a DATE.
Column stagedDateColumn() {
  Column column;
  column.name = "stat_date";
  column.type = ColumnType::date;
  column.notNull = true;
  return column;
}

// Drops first, so that a table left on the connection by an earlier load does not make the create
// fail. Both statements need the word TEMPORARY: without it MySQL would commit the open
// transaction implicitly, and the drop could hit an ordinary table.
Status createTable(const Deadline& deadline, Connection& connection, std::string_view table,
                   std::string_view definition) {
  if (auto dropped = connection.exec(deadline, fmt::format("DROP TEMPORARY TABLE IF EXISTS {}", table));
      !dropped) {
    return failure(dropped.error());
  }
  if (auto created = connection.exec(deadline, definition); !created) return failure(created.error());
  return {};
}

// "CREATE TEMPORARY TABLE t (seq bigint NOT NULL, keys..., values..., extra...,
// PRIMARY KEY (seq), KEY k (keys))": the keys and values typed as the table
// types them.
std::string backupTableDefinition(std::string_view name, const RestoreTable& table,
                                  std::span<const std::string> extra) {
  // The order seq, keys, put-back values, extras is shared with backupTableColumns and with the
  // order in which loadBackup adds values; change all three together.
  std::vector<std::string> columns = {"seq bigint NOT NULL"};
  std::vector<std::string> keyNames;
  for (std::size_t at : table.keys) {
    columns.push_back(quoteIdentifier(table.name(at)) + " " + table.definitions[at].sqlType + " NOT NULL");
    keyNames.push_back(quoteIdentifier(table.name(at)));
  }
  // Nullable even where the table's own column is not, because a value that cannot be put back
  // exactly is loaded as NULL. A column may not be both a key and put back, or the definition
  // would name it twice.
  for (std::size_t at : table.putBack) {
    columns.push_back(quoteIdentifier(table.name(at)) + " " + table.definitions[at].sqlType + " NULL");
  }
  columns.insert(columns.end(), extra.begin(), extra.end());
  // The key index is not unique: backup rows with equal keys would load side by side, told apart
  // by seq. It serves the joins on vin and stat_date.
  return fmt::format("CREATE TEMPORARY TABLE {} ({}, PRIMARY KEY (seq), KEY backed_up_key ({})) "
                     "ENGINE=InnoDB DEFAULT CHARSET=utf8mb4",
                     name, fmt::join(columns, ", "), fmt::join(keyNames, ", "));
}

// Here `extra` holds bare column names, while backupTableDefinition takes the same columns with
// their types; both lists must run in the same order.
std::vector<std::string> backupTableColumns(const RestoreTable& table, std::span<const std::string> extra) {
  std::vector<std::string> columns = {"seq"};
  for (std::size_t at : table.keys) columns.push_back(quoteIdentifier(table.name(at)));
  for (std::size_t at : table.putBack) columns.push_back(quoteIdentifier(table.name(at)));
  columns.insert(columns.end(), extra.begin(), extra.end());
  return columns;
}

// Compares names and their order, since the records are afterwards read by column position. The
// callers add to the error what a mismatch means for their file.
Status checkHeader(const SetFilePass& pass, std::string_view alias, const std::vector<std::string>& expected,
                   std::string_view what) {
  if (plainNames(pass.header(), alias) == expected) return {};
  return failure(pass.error(fmt::format("the header {} is not {} {}", formatList(pass.header()), what,
                                        formatList(expected))));
}

// The key values of a record, as bound to the server.
Result<std::vector<std::string>> keyValues(const RestoreTable& table, const std::vector<std::string>& record,
                                           const SetFilePass& pass, const TimeZone& zone) {
  // The positions in table.keys index the record directly, which holds only after checkHeader has
  // found the file's columns equal to the table's.
  std::vector<std::string> values;
  for (std::size_t at : table.keys) {
    auto value = storedValueOf(table.shape.columns[at], record[at], zone);
    // A NULL is refused like a value that does not convert: the temporary table's key columns are
    // NOT NULL, and a NULL key would match no row in the joins.
    if (!value || !*value) {
      return failure(pass.error(fmt::format("{} {} is no key value: {}", table.name(at), quoteText(record[at]),
                                            notTheSetsFile)));
    }
    values.push_back(std::move(**value));
  }
  return values;
}

// Loads a backup into its temporary table. `extra` fills the columns after
// the key and the put-back values; `unexact` is called with the first
// column whose value cannot be put back.
template <class Extra>
Status loadBackup(const Deadline& deadline, Connection& connection, SetFilePass& pass,
                  const RestoreTable& table, std::string_view tempTable,
                  std::span<const std::string> extraColumns, const TimeZone& zone, std::int64_t& rows,
                  Extra&& extra) {
  BatchInsert insert(connection, deadline, tempTable, backupTableColumns(table, extraColumns),
                     rowsPerStatement(1 + table.keys.size() + table.putBack.size() + extraColumns.size()));
  for (std::int64_t seq = 1;; ++seq) {
    auto record = pass.next();
    if (!record) return failure(record.error());
    if (*record == nullptr) break;
    const std::vector<std::string>& fields = **record;
    auto keys = keyValues(table, fields, pass, zone);
    if (!keys) return failure(keys.error());
    insert.add(std::to_string(seq));
    for (const std::string& key : *keys) insert.add(key);
    // Runs parallel to table.putBack: failed[i] holds the reason for column putBack[i], or nothing
    // when its value converted.
    std::vector<std::optional<std::string>> failed(table.putBack.size());
    for (std::size_t i = 0; i < table.putBack.size(); ++i) {
      auto value = putBackValue(table, table.putBack[i], fields[table.putBack[i]], zone);
      // Not an error of the load. The value goes in as NULL and its reason to `extra`, because
      // whether the restore would write this column on this row is decided later.
      if (!value) {
        failed[i] = value.error().text;
        insert.add(std::nullopt);
      } else if (*value) {
        insert.add(**value);
      } else {
        insert.add(std::nullopt);
      }
    }
    // Must add exactly one value per entry of extraColumns, in their order, or the row does not
    // fit the insert's columns.
    extra(insert, *keys, fields, failed);
    progressRow();
    if (auto sent = insert.endRow(); !sent) return sent;
    ++rows;
  }
  return insert.finish();
}

}  // namespace

// With the alias "s", "s.vin" becomes "vin". A name without the prefix stays as it is, so a header
// of plain names compares equal too.
std::vector<std::string> plainNames(const std::vector<std::string>& header, std::string_view alias) {
  const std::string prefix = std::string(alias) + ".";
  std::vector<std::string> names;
  names.reserve(header.size());
  for (const std::string& name : header) {
    names.push_back(name.starts_with(prefix) ? name.substr(prefix.size()) : name);
  }
  return names;
}

Result<std::optional<std::string>> putBackValue(const RestoreTable& table, std::size_t at,
                                                std::string_view text, const TimeZone& zone) {
  // The same position serves the shape and the definitions, which relies on describeTable having
  // found both lists equal.
  return storedValueOf(table.shape.columns[at], text, zone,
                       table.onUpdate(at) ? TimestampValues::asWallClock : TimestampValues::refuse);
}

Result<RestoreTable> describeTable(const Deadline& deadline, Connection& connection, std::string table,
                                   std::string alias, std::span<const std::string_view> keys,
                                   std::span<const std::string_view> assigned) {
  RestoreTable described;
  auto shape = readShape(deadline, connection, table, std::move(alias));
  if (!shape) return failure(shape.error());
  described.shape = std::move(*shape);
  auto definitions = readColumnDefinitions(deadline, connection, table);
  if (!definitions) return failure(definitions.error());
  // One column position indexes shape, definitions and assigned alike, so both sources must list
  // the same names in the same order; otherwise a type or flag would be taken from the wrong
  // column.
  std::vector<std::string> defined;
  for (const ColumnDefinition& definition : *definitions) defined.push_back(definition.name);
  if (defined != described.shape.names) {
    return failure(fmt::format("table {}: information_schema lists the columns {}, a query returns {}", table,
                               formatList(defined), formatList(described.shape.names)));
  }
  described.definitions = std::move(*definitions);
  described.assigned.assign(described.shape.names.size(), false);
  // Kept in the caller's order, because loadSet reads keys[0] as the VIN, keys[1] as the date and,
  // for candidates, keys[2] as the source key.
  for (std::string_view key : keys) {
    auto at = described.shape.require(key);
    if (!at) return failure(at.error());
    described.keys.push_back(*at);
  }
  for (std::string_view name : assigned) {
    auto at = described.shape.require(name);
    if (!at) return failure(at.error());
    described.assigned[*at] = true;
    described.putBack.push_back(*at);
  }
  // The restore's own UPDATE would make the server stamp these columns anew unless it sets them
  // explicitly, so they are put back too. Generated columns cannot be assigned, and those the
  // apply assigns are already in the list.
  for (std::size_t at = 0; at < described.shape.names.size(); ++at) {
    if (described.onUpdate(at) && !described.generated(at) && !described.assigned[at]) {
      described.putBack.push_back(at);
    }
  }
  return described;
}

Result<LoadedSet> loadSet(const Deadline& deadline, Connection& connection, BackupSetFiles& files,
                          const RestoreTable& final, const RestoreTable& candidate, const TimeZone& zone,
                          std::string_view stagedCollation) {
  LoadedSet loaded;
  auto transaction = connection.begin(deadline);
  if (!transaction) return failure(transaction.error());

  if (auto created = createTable(deadline, connection, stagedTempTable, createStagedSql(stagedCollation));
      !created) {
    return failure(created.error());
  }
  {
    auto pass = files.read(SetRole::stagedRows);
    if (!pass) return failure(pass.error());
    if (auto checked = checkHeader(*pass, "s", stagedColumns, "the staged rows' columns"); !checked) {
      // The expected names are fixed in this code, so a mismatch speaks against the file. For the
      // two backups below they come from the live table, so there a mismatch means that the table
      // changed.
      return failure(Error{checked.error().text + ": " + std::string(notTheSetsFile)});
    }
    const Column dateColumn = stagedDateColumn();
    // With the event times the candidate upsert gives the day, computed
    // once here rather than for every comparison.
    const std::vector<std::string> columns = {"vin", "stat_date", "daily_mileage_km", "first_event", "latest_event"};
    BatchInsert insert(connection, deadline, stagedTempTable, columns, rowsPerStatement(columns.size()));
    for (;;) {
      auto record = pass->next();
      if (!record) return failure(record.error());
      if (*record == nullptr) break;
      const std::vector<std::string>& fields = **record;
      auto date = storedValueOf(dateColumn, fields[1], zone);
      // The date must be present and converted first, since both event times are built from it.
      if (!date || !*date) {
        return failure(pass->error(fmt::format("stat_date {} is no date: {}", quoteText(fields[1]), notTheSetsFile)));
      }
      insert.add(fields[0]);
      insert.add(**date);
      insert.add(fields[2]);
      // The event times the candidate upsert wrote on the pair.
      insert.add(fmt::format("{} {}", **date, applyWrites::dayStart));
      insert.add(fmt::format("{} {}", **date, applyWrites::dayEnd));
      progressRow();
      if (auto sent = insert.endRow(); !sent) return failure(sent.error());
      ++loaded.pairs;
    }
    if (auto sent = insert.finish(); !sent) return failure(sent.error());
  }

  {
    auto pass = files.read(SetRole::finalBefore);
    if (!pass) return failure(pass.error());
    const std::string what = "the columns of " + final.shape.table;
    if (auto checked = checkHeader(*pass, final.shape.alias, final.shape.names, what); !checked) {
      return failure(Error{checked.error().text + ": the table changed since the apply"});
    }
    if (auto created = createTable(deadline, connection, finalTempTable,
                                   backupTableDefinition(finalTempTable, final, {}));
        !created) {
      return failure(created.error());
    }
    auto done = loadBackup(deadline, connection, *pass, final, finalTempTable, {}, zone, loaded.finalRows,
                           [&](BatchInsert&, const std::vector<std::string>& keys,
                               const std::vector<std::string>& fields,
                               const std::vector<std::optional<std::string>>& failed) {
                             // Only the first such row in the backup's order is kept, with its
                             // first failing column. The load goes on, leaving it to the caller to
                             // weigh this refusal against others.
                             if (loaded.unexactFinal) return;
                             for (const auto& reason : failed) {
                               if (!reason) continue;
                               loaded.unexactFinal = Refusal{
                                   fields[final.keys[0]], keys[1],
                                   Error{fmt::format("final row {} cannot be put back exactly: {}",
                                                     pairName(fields[final.keys[0]], keys[1]), *reason)}};
                               return;
                             }
                           });
    if (!done) return failure(done.error());
  }

  {
    auto pass = files.read(SetRole::candidateBefore);
    if (!pass) return failure(pass.error());
    const std::string what = "the columns of " + candidate.shape.table;
    if (auto checked = checkHeader(*pass, candidate.shape.alias, candidate.shape.names, what); !checked) {
      return failure(Error{checked.error().text + ": the table changed since the apply"});
    }
    // The definitions, the names below and the three values the callback adds must keep the same
    // order.
    const std::vector<std::string> extra = {"is_import tinyint NULL", "unexact_import text NULL",
                                            "unexact_selection text NULL"};
    const std::vector<std::string> extraNames = {"is_import", "unexact_import", "unexact_selection"};
    if (auto created = createTable(deadline, connection, candidateTempTable,
                                   backupTableDefinition(candidateTempTable, candidate, extra));
        !created) {
      return failure(created.error());
    }
    auto selectedAt = candidate.shape.require(applyWrites::candidateAssigned.isSelected);
    if (!selectedAt) return failure(selectedAt.error());
    auto done = loadBackup(
        deadline, connection, *pass, candidate, candidateTempTable, extraNames, zone, loaded.candidateRows,
        [&](BatchInsert& insert, const std::vector<std::string>& keys, const std::vector<std::string>& fields,
            const std::vector<std::optional<std::string>>& failed) {
          // Whether the row is the import's is the server's to say (below).
          insert.add(std::nullopt);
          const std::string name = candidateName(fields[candidate.keys[0]], keys[1], fields[candidate.keys[2]]);
          // Gives the first failure among the columns the restore would write on this row. The
          // import's own row gets all put-back columns, another source's row only is_selected and
          // the on-update columns. Which kind the row is stays unknown until the server marks it,
          // so both answers are stored: a failed on-update value fills both, a failed assigned
          // value other than is_selected only unexact_import.
          const auto reason = [&](bool importRow) -> std::optional<std::string> {
            for (std::size_t i = 0; i < failed.size(); ++i) {
              const std::size_t at = candidate.putBack[i];
              const bool written = importRow || at == *selectedAt || !candidate.assigned[at];
              if (failed[i] && written) return fmt::format("candidate row {} cannot be put back exactly: {}", name, *failed[i]);
            }
            return std::nullopt;
          };
          const auto importReason = reason(true);
          const auto selectionReason = reason(false);
          insert.add(importReason ? std::optional<std::string_view>(*importReason) : std::nullopt);
          insert.add(selectionReason ? std::optional<std::string_view>(*selectionReason) : std::nullopt);
        });
    if (!done) return failure(done.error());
    // The apply's deselect told its own rows from other sources' by the
    // server's comparison; so does the restore.
    if (auto marked = connection.exec(deadline, markImportRowsSql()); !marked) {
      return failure(marked.error());
    }
  }
  // Which pairs' rows the backups hold, so that the statements over all
  // pairs need not look the backups up row by row.
  for (std::string_view sql :
       {"UPDATE tmp_z9_restore_staged s JOIN tmp_z9_restore_final b ON b.vin = s.vin AND b.stat_date = s.stat_date"
        " SET s.final_backed_up = 1",
        "UPDATE tmp_z9_restore_staged s JOIN tmp_z9_restore_candidate b ON b.vin = s.vin AND b.stat_date = s.stat_date"
        " SET s.import_backed_up = 1 WHERE b.is_import = 1"}) {
    // The second statement counts only the import's own rows. Without that condition, a pair with
    // just another source's candidate would pass as backed up, and the row the apply created for
    // it would not be deleted.
    if (auto marked = connection.exec(deadline, sql); !marked) return failure(marked.error());
  }
  // The temporary tables outlive the commit but belong to this connection, so the checks and
  // writes must run on the same one.
  if (auto committed = transaction->commit(); !committed) return failure(committed.error());
  return loaded;
}

// Has to run once all candidate rows are loaded. source_key is NOT NULL there, so the comparison
// leaves 1 or 0, and the later tests for is_import = 0 miss no row.
std::string markImportRowsSql() {
  return applyWrites::statementText("UPDATE {table} SET is_import = (source_key = {sourceKey:vin})",
                                    {{"table", candidateTempTable}});
}
