#include "set_data_source.h"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/batch_insert.h"
#include "facts/import_constants.h"
#include "platform/text_quote.h"
#include "facts/apply_writes.h"
#include "backupset/backup_values.h"
#include "restore_tables.h"
#include "restore_values.h"
#include "set_tables.h"
#include "status/progress.h"

namespace {

constexpr std::string_view replayTable = "tmp_z9_restore_source";
const std::string currentRow = "SELECT d.* FROM vehicle_data_source d WHERE d.id = ?";

// The columns the replay needs: those the update assigns and those its
// WHERE reads.
std::vector<std::size_t> replayColumns(const RestoreTable& table) {
  std::vector<std::size_t> columns;
  for (std::string_view name : {"id", "protocol", "source_ip"}) {
    if (auto at = table.shape.find(name)) columns.push_back(*at);
  }
  for (std::size_t at = 0; at < table.assigned.size(); ++at) {
    if (table.assigned[at]) columns.push_back(at);
  }
  return columns;
}

// Each value of a row in the backup's text form.
Result<std::vector<std::string>> textsOf(StatementRows& rows, NullSpelling spelling) {
  std::vector<std::string> texts;
  std::string scratch;
  for (std::size_t i = 0; i < rows.values().size(); ++i) {
    auto text = backupFieldText(rows.columns()[i], rows.values()[i], scratch, spelling);
    if (!text) return failure(text.error());
    texts.emplace_back(*text);
  }
  return texts;
}

// The only row of a query, as texts; empty when there is none.
Result<std::optional<std::vector<std::string>>> onlyRow(const Deadline& deadline, Connection& connection,
                                                        std::string_view sql, std::span<const Param> params,
                                                        NullSpelling spelling) {
  auto rows = connection.queryRows(deadline, sql, params);
  if (!rows) return failure(rows.error());
  std::optional<std::vector<std::string>> row;
  if (rows->next()) {
    auto texts = textsOf(*rows, spelling);
    if (!texts) return failure(texts.error());
    row = std::move(*texts);
  }
  if (auto ended = rows->error(); !ended) return failure(ended.error());
  if (auto closed = rows->close(); !closed) return failure(closed.error());
  return row;
}

// The value to write back into column `at` for the backup's field, read in
// the file's spelling: where NULL is kept apart, NULL and the text \\N are
// each what they say.
Result<std::optional<std::string>> backedUpValue(const RestoreTable& table, std::size_t at, std::string_view field,
                                                 NullSpelling spelling, const TimeZone& zone) {
  if (spelling == NullSpelling::sharedWithText) return putBackValue(table, at, field, zone);
  const std::optional<std::string_view> text = readApartField(field);
  if (!text) return std::optional<std::string>();
  if (*text == backupNullText) return std::optional<std::string>(std::string(*text));
  return putBackValue(table, at, *text, zone);
}

// What the apply's update makes of the backed-up row: the row copied into a
// temporary table of the same column types, the update run on the copy. A
// value the backup cannot carry exactly goes in as NULL: the update
// overwrites the text columns whatever they held.
Result<std::vector<std::string>> replay(const Deadline& deadline, Connection& connection, const RestoreTable& table,
                                        const std::vector<std::string>& backup, NullSpelling spelling,
                                        const TimeZone& zone) {
  const std::vector<std::size_t> columns = replayColumns(table);
  std::vector<std::string> names, definitions;
  for (std::size_t at : columns) {
    names.push_back(quoteIdentifier(table.name(at)));
    definitions.push_back(quoteIdentifier(table.name(at)) + " " + table.definitions[at].sqlType + " NULL");
  }
  if (auto dropped = connection.exec(deadline, fmt::format("DROP TEMPORARY TABLE IF EXISTS {}", replayTable));
      !dropped) {
    return failure(dropped.error());
  }
  if (auto created = connection.exec(
          // A key column of its own: servers that require a primary key
          // refuse the table without one, and the copied columns may be NULL.
          deadline, fmt::format("CREATE TEMPORARY TABLE {} (replay_row tinyint NOT NULL DEFAULT 1, {}, "
                                "PRIMARY KEY (replay_row)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4",
                                replayTable, fmt::join(definitions, ", ")));
      !created) {
    return failure(created.error());
  }
  BatchInsert insert(connection, deadline, replayTable, names, 1);
  for (std::size_t at : columns) {
    auto value = backedUpValue(table, at, backup[at], spelling, zone);
    insert.add(value && *value ? std::optional<std::string_view>(**value) : std::nullopt);
  }
  progressRow();
  if (auto sent = insert.endRow(); !sent) return failure(sent.error());
  if (auto sent = insert.finish(); !sent) return failure(sent.error());
  if (auto updated = connection.exec(deadline, applyWrites::sourceUpdateOn(replayTable), {Param(z9::z9SourceID)});
      !updated) {
    return failure(updated.error());
  }
  auto row = onlyRow(deadline, connection, fmt::format("SELECT {} FROM {}", fmt::join(names, ", "), replayTable), {},
                     spelling);
  if (!row) return failure(row.error());
  // Every column of the table, the replayed ones replaced.
  std::vector<std::string> replayed = backup;
  for (std::size_t i = 0; i < columns.size() && *row; ++i) replayed[columns[i]] = (**row)[i];
  return replayed;
}

}  // namespace

Result<DataSourcePlan> planDataSource(const Deadline& deadline, Connection& connection, BackupSetFiles& files,
                                      bool lock, const TimeZone& zone) {
  DataSourcePlan plan;
  plan.spelling = nullSpellingOf(SetRole::dataSourceBefore, files.manifest().formatVersion);
  auto pass = files.read(SetRole::dataSourceBefore);
  if (!pass) return failure(pass.error());
  std::optional<std::vector<std::string>> backup;
  for (;;) {
    auto record = pass->next();
    if (!record) return failure(record.error());
    if (*record == nullptr) break;
    if (backup) return failure(pass->error(std::string("more than one row: ") + std::string(notTheSetsFile)));
    backup = **record;
  }
  if (!backup) {
    // The row did not exist when the apply began: its update changed nothing.
    plan.status = dataSourceUntouched;
    return plan;
  }

  const std::array<std::string_view, 0> noKeys{};
  std::vector<std::string_view> assigned;
  for (std::string_view name : applyWrites::inOrder(applyWrites::dataSourceAssigned)) assigned.push_back(name);
  auto table = describeTable(deadline, connection, std::string(applyWrites::dataSourceTable), "d", noKeys, assigned);
  if (!table) return failure(table.error());
  if (plainNames(pass->header(), "d") != table->shape.names) {
    plan.status = "left: its table's columns changed since the apply";
    return plan;
  }

  const std::array<Param, 1> id{Param(z9::z9SourceID)};
  auto current = onlyRow(deadline, connection, currentRow + (lock ? " FOR UPDATE" : ""), id, plan.spelling);
  if (!current) return failure(current.error());
  if (!*current) {
    plan.status = "left: deleted since the apply";
    return plan;
  }
  for (std::size_t at = 0; at < backup->size(); ++at) {
    if (table->generated(at) || table->onUpdate(at) || table->assigned[at]) continue;
    if ((**current)[at] != (*backup)[at]) {
      plan.status = dataSourceChanged;
      return plan;
    }
  }

  auto replayed = replay(deadline, connection, *table, *backup, plan.spelling, zone);
  if (!replayed) return failure(replayed.error());
  bool changedByApply = false;
  for (std::size_t at = 0; at < backup->size(); ++at) {
    if (!table->assigned[at]) continue;
    if ((**current)[at] != (*replayed)[at]) {
      plan.status = dataSourceChanged;
      return plan;
    }
    if ((*replayed)[at] != (*backup)[at]) changedByApply = true;
  }
  if (!changedByApply) {
    plan.status = dataSourceUntouched;
    return plan;
  }

  // A value the backup cannot carry exactly (in a format 1 set, NULL in a
  // text column reads as the text \N) is not guessed: that column keeps what
  // the apply wrote, and the report names it.
  plan.compared.assign(backup->size(), true);
  std::vector<std::string> kept;
  for (std::size_t at : table->putBack) {
    auto value = backedUpValue(*table, at, (*backup)[at], plan.spelling, zone);
    if (!value) {
      kept.push_back(table->name(at));
      plan.compared[at] = false;
      continue;
    }
    plan.putBack.emplace_back(table->name(at), std::move(*value));
  }
  for (std::size_t at = 0; at < backup->size(); ++at) {
    if (table->generated(at)) plan.compared[at] = false;
  }
  plan.status = kept.empty() ? std::string(dataSourceRestored)
                             : fmt::format("{} but for {}: the backup cannot carry their earlier values exactly, so "
                                           "they keep what the apply wrote",
                                           dataSourceRestored, fmt::join(kept, ", "));
  plan.backup = std::move(*backup);
  plan.names = table->shape.names;
  return plan;
}

Status restoreDataSource(const Deadline& deadline, Connection& connection, const DataSourcePlan& plan) {
  if (plan.putBack.empty()) return {};
  std::vector<std::string> assignments;
  std::vector<Param> params;
  for (const auto& [name, value] : plan.putBack) {
    assignments.push_back(quoteIdentifier(name) + " = ?");
    params.push_back(value ? Param(*value) : Param::null());
  }
  params.emplace_back(z9::z9SourceID);
  const std::string sql =
      fmt::format("UPDATE vehicle_data_source SET {} WHERE id = ?", fmt::join(assignments, ", "));
  if (auto written = connection.exec(deadline, sql, params); !written) {
    return failure(wrapError("put back the data-source row", written.error()));
  }
  const std::array<Param, 1> id{Param(z9::z9SourceID)};
  auto row = onlyRow(deadline, connection, currentRow, id, plan.spelling);
  if (!row) return failure(row.error());
  if (!*row) return failure("verification failed before commit: the data-source row is gone");
  for (std::size_t at = 0; at < plan.backup.size(); ++at) {
    if (!plan.compared[at] || (**row)[at] == plan.backup[at]) continue;
    return failure(fmt::format("verification failed before commit: the data-source row does not read as its "
                               "backup: {} is {}, the backup has {}",
                               plan.names[at], quoteText((**row)[at]), quoteText(plan.backup[at])));
  }
  return {};
}
