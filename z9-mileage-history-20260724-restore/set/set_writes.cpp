/*
 * Puts the backups' values back into the final and candidate tables, deletes what the apply
 * created and reads the result back. writeBack runs its statements over the temporary tables and
 * flags that loadSet filled, and compares the deleted rows with the counts from the load;
 * verifyWrites then compares the tables with the backup files. Neither commits, so the caller's
 * transaction has to enclose both, on the connection that loaded the set, and end without a commit
 * when either fails.
 */
#include "set_writes.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "facts/apply_writes.h"

namespace {

// "t.a = b.a, ..." over `columns` of `table`.
std::string assignments(std::string_view alias, const RestoreTable& table, const std::vector<std::size_t>& columns) {
  // For the alias "m" and the column stat_date this gives m.stat_date = b.stat_date, with the
  // names quoted. The statement must therefore call the backup's table b, and an empty `columns`
  // would leave its SET without an assignment.
  std::vector<std::string> set;
  for (std::size_t at : columns) {
    const std::string name = quoteIdentifier(table.name(at));
    set.push_back(fmt::format("{0}.{1} = b.{1}", alias, name));
  }
  return fmt::format("{}", fmt::join(set, ", "));
}

// The columns set on update that are not among those the apply assigns.
std::vector<std::size_t> onUpdateOnly(const RestoreTable& table) {
  std::vector<std::size_t> columns;
  for (std::size_t at : table.putBack) {
    if (!table.assigned[at]) columns.push_back(at);
  }
  return columns;
}

// The count is used for deletes only. For an UPDATE, MySQL by default counts the rows whose values
// changed, not those matched, so it would not show whether all rows were found.
Result<std::int64_t> run(const Deadline& deadline, Connection& connection, std::string_view what,
                         std::string_view sql) {
  auto done = connection.exec(deadline, sql);
  if (!done) return failure(wrapError(what, done.error()));
  return static_cast<std::int64_t>(done->affectedRows);
}

Status expectDeleted(std::string_view what, std::int64_t deleted, std::int64_t expected) {
  if (deleted == expected) return {};
  return failure(fmt::format("verification failed before commit: deleting {} affected {} rows, expected {}",
                             what, deleted, expected));
}

}  // namespace

std::string putBackFinalsSql(std::string_view set) {
  return setRestoreText(
      "UPDATE {finalTable} m JOIN tmp_z9_restore_final b"
      " ON m.vin = b.vin AND m.stat_date = b.stat_date AND m.protocol = {protocol} SET {set}",
      {{"set", set}});
}

// Relies on final_backed_up: 0 marks a pair that had no final row before the apply.
std::string deleteCreatedFinalsSql() {
  return setRestoreText(
      "DELETE m FROM tmp_z9_restore_staged s JOIN {finalTable} m"
      " ON m.vin = s.vin AND m.stat_date = s.stat_date AND m.protocol = {protocol}"
      " WHERE s.final_backed_up = 0");
}

std::string putBackCandidatesSql(std::string_view set) {
  return setRestoreText(
      "UPDATE {candidateTable} c JOIN tmp_z9_restore_candidate b ON {backedUpCandidate} SET {set}"
      " WHERE b.is_import = 1",
      {{"set", set}});
}

// The import condition spares other sources' candidate rows on the same pair.
std::string deleteCreatedCandidatesSql() {
  return setRestoreText(
      "DELETE c FROM tmp_z9_restore_staged s JOIN {candidateTable} c"
      " ON c.vin = s.vin AND c.stat_date = s.stat_date AND c.protocol = {protocol}"
      " WHERE s.import_backed_up = 0 AND {isImportRow}");
}

// Takes only other sources' rows that were selected at the time of the backup.
std::string putBackSelectionSql(std::string_view set) {
  return setRestoreText(
      "UPDATE {candidateTable} c JOIN tmp_z9_restore_candidate b ON {backedUpCandidate} SET {set}"
      " WHERE b.is_import = 0 AND b.is_selected <> 0",
      {{"set", set}});
}

Result<WriteCounts> writeBack(const Deadline& deadline, Connection& connection, const RestoreTable& final,
                              const RestoreTable& candidate, const LoadedSet& loaded, const PairCounts& counts) {
  WriteCounts written;
  // Rows the server matched through the staged pairs' keys, as the apply's
  // statements matched them.
  if (auto put = run(deadline, connection, "put back final rows",
                     putBackFinalsSql(assignments("m", final, final.putBack)));
      !put) {
    return failure(put.error());
  }
  auto finalsDeleted = run(deadline, connection, "delete created final rows", deleteCreatedFinalsSql());
  if (!finalsDeleted) return failure(finalsDeleted.error());
  // With 100 staged pairs and 60 backed-up final rows, exactly 40 rows must go. Fewer or more ends
  // the restore before the commit.
  if (auto ok = expectDeleted("created final rows", *finalsDeleted, loaded.pairs - loaded.finalRows); !ok) {
    return failure(ok.error());
  }
  written.finalDeleted = *finalsDeleted;

  if (counts.importBackedUp > 0) {
    if (auto put = run(deadline, connection, "put back candidate rows",
                       putBackCandidatesSql(assignments("c", candidate, candidate.putBack)));
        !put) {
      return failure(put.error());
    }
  }
  auto candidatesDeleted =
      run(deadline, connection, "delete created candidate rows", deleteCreatedCandidatesSql());
  if (!candidatesDeleted) return failure(candidatesDeleted.error());
  if (auto ok = expectDeleted("created candidate rows", *candidatesDeleted, loaded.pairs - counts.importBackedUp);
      !ok) {
    return failure(ok.error());
  }
  written.candidateDeleted = *candidatesDeleted;

  if (counts.reselect > 0) {
    std::vector<std::size_t> selection = onUpdateOnly(candidate);
    // is_selected is among the columns the apply assigns, so onUpdateOnly leaves it out and it is
    // added here. The lookup is dereferenced unchecked because loadSet has already required this
    // column of the same table.
    selection.insert(selection.begin(), *candidate.shape.find(applyWrites::candidateAssigned.isSelected));
    if (auto put = run(deadline, connection, "put back candidate selection",
                       putBackSelectionSql(assignments("c", candidate, selection)));
        !put) {
      return failure(put.error());
    }
  }
  return written;
}

// No count of the pairs' rows is needed beside the read-back: a final row
// of a pair stays locked, or deleted under its unique key, until the commit,
// and the deletes removed exactly the rows the backups do not hold.
Result<VerifiedCounts> verifyWrites(const Deadline& deadline, Connection& connection, BackupSetFiles& files,
                                    const RestoreTable& final, const RestoreTable& candidate) {
  VerifiedCounts verified;
  for (auto [role, table, count] : {std::tuple{SetRole::finalBefore, &final, &verified.finalRows},
                                    std::tuple{SetRole::candidateBefore, &candidate, &verified.candidateRows}}) {
    auto differs = readBackRows(deadline, connection, files, role, *table, ReadBack::afterWrites, *count);
    // An error of the database or file comes first; a row that differs from its backup arrives as
    // a value and becomes a failure on the next line. The final rows are read before the
    // candidates, and the first difference ends the check.
    if (!differs) return failure(differs.error());
    if (*differs) return failure((*differs)->error);
  }
  return verified;
}
