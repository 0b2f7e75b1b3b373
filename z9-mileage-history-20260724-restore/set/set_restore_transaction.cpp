/*
 * Undoes one apply in the database from its backup set. restoreSet describes the two tables, loads
 * the set, and then opens a transaction in which it checks the pairs and plans the data-source
 * row; when applying, it goes on to write, verify and commit. A dry run takes the same path up to
 * the counts and returns before anything is written back. An error in any step before the commit
 * returns without reaching it.
 */
#include "set_restore_transaction.h"

#include <fmt/format.h>

#include "set_data_source.h"
#include "facts/apply_writes.h"
#include "db/run_outcome.h"
#include "set_checks.h"
#include "set_tables.h"
#include "set_writes.h"
#include "status/progress.h"

namespace {

template <class Columns>
std::vector<std::string_view> namesOf(const Columns& columns) {
  const auto names = applyWrites::inOrder(columns);
  return {names.begin(), names.end()};
}

}  // namespace

Result<SetRestoreOutcome> restoreSet(const Deadline& deadline, Connection& connection, BackupSetFiles& files,
                                     bool apply, const TimeZone& zone) {
  // The VIN has to stay first: the collation check below finds its column definition through
  // keys[0].
  const std::vector<std::string_view> finalKeys = {applyWrites::finalKey.vin, applyWrites::finalKey.statDate};
  const std::vector<std::string_view> candidateKeys = {applyWrites::candidateKey.vin,
                                                       applyWrites::candidateKey.statDate,
                                                       applyWrites::candidateKey.sourceKey};
  auto final = describeTable(deadline, connection, std::string(applyWrites::finalTable), "m", finalKeys,
                             namesOf(applyWrites::finalAssigned));
  if (!final) return failure(final.error());
  auto candidate = describeTable(deadline, connection, std::string(applyWrites::candidateTable), "c",
                                 candidateKeys, namesOf(applyWrites::candidateAssigned));
  if (!candidate) return failure(candidate.error());

  // The pairs are staged as the apply staged them, so that they join the
  // tables on their unique keys and call the same rows one; tables that now
  // compare VINs otherwise would make other pairs of the same rows.
  const BackupManifest& manifest = files.manifest();
  const std::string& vinCollation = final->definitions[final->keys[0]].collation;
  if (vinCollation != manifest.stagedCollation) {
    return failure(fmt::format("the apply staged VINs under {} but {}.{} compares as {}: the restore compares VINs "
                               "as the apply did",
                               manifest.stagedCollation, applyWrites::finalTable, applyWrites::finalKey.vin,
                               vinCollation));
  }
  // The manifest, already held to the files, says how many rows the load reads.
  progressStep(ProgressStep::setLoad, manifest.file(SetRole::stagedRows).rows +
                                          manifest.file(SetRole::finalBefore).rows +
                                          manifest.file(SetRole::candidateBefore).rows);
  // Loading comes before the transaction begins, so the row lock planDataSource takes when
  // applying is not held while the set's files are read.
  auto loaded = loadSet(deadline, connection, files, *final, *candidate, zone, manifest.stagedCollation);
  if (!loaded) return failure(loaded.error());

  auto transaction = connection.begin(deadline, Isolation::readCommitted);
  if (!transaction) return failure(transaction.error());
  progressStep(ProgressStep::pairChecks);
  auto counts = checkPairs(deadline, connection, files, *final, *candidate, *loaded, apply, zone);
  if (!counts) return failure(counts.error());
  // apply doubles as the lock argument, so a dry run plans the row without locking it. A row the
  // plan leaves alone is no failure: the reason travels in status to the report.
  auto dataSource = planDataSource(deadline, connection, files, apply, zone);
  if (!dataSource) return failure(dataSource.error());

  SetRestoreOutcome outcome;
  // A pair with a backed-up row is put back and the rest are counted as deleted: 10 pairs with 7
  // backed-up final rows give 7 put back and 3 deleted. The subtraction needs at most one
  // backed-up row per pair in each table.
  outcome.counts.pairs = loaded->pairs;
  outcome.counts.finalPutBack = loaded->finalRows;
  outcome.counts.finalDeleted = loaded->pairs - loaded->finalRows;
  outcome.counts.candidatePutBack = counts->importBackedUp;
  outcome.counts.candidateDeleted = loaded->pairs - counts->importBackedUp;
  outcome.counts.candidateReselected = counts->reselect;
  outcome.dataSource = dataSource->status;
  // A dry run ends here, its transaction never committed and its verified counts not filled in.
  if (!apply) return outcome;

  progressStep(ProgressStep::restore);
  auto written = writeBack(deadline, connection, *final, *candidate, *loaded, *counts);
  if (!written) return failure(written.error());
  // Shares the transaction with the mileage rows, so a data-source row that fails its read-back
  // keeps those from being committed too.
  if (auto restored = restoreDataSource(deadline, connection, *dataSource); !restored) {
    return failure(restored.error());
  }
  progressStep(ProgressStep::verification);
  // Reads back inside the transaction, while a mismatch can still prevent the commit.
  auto verified = verifyWrites(deadline, connection, files, *final, *candidate);
  if (!verified) return failure(verified.error());
  // No gap is locked: a row of another source may have joined a pair since
  // the checks.
  auto added = addedSince(deadline, connection);
  if (!added) return failure(added.error());
  // Two layers: the query itself may fail, or it may succeed and find an added row, whose own
  // error is then returned.
  if (*added) return failure((*added)->error);
  outcome.counts.verifiedFinal = verified->finalRows;
  outcome.counts.verifiedCandidate = verified->candidateRows;
  const Status committed = transaction->commit();
  // Recorded before the result is tested, so that a failed commit is recorded as well as a
  // successful one.
  recordTableCommit(committed);
  if (!committed) return failure(committed.error());
  return outcome;
}
