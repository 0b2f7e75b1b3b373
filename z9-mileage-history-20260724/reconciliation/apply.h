#pragma once
// The apply: one READ COMMITTED transaction that locks the existing rows of
// the staged pairs, has the backup set written from them, updates the
// locked rows and inserts the missing ones as this import's candidate and
// final rows, stamps the import's data source, and commits only when a
// verification inside it finds exactly the staged rows in place.

#include <cstdint>
#include <functional>

#include "db/db_client.h"
#include "db/deadline.h"
#include "platform/error.h"

struct applyOutcome {
  std::int64_t finalRows = 0;      // final rows of this source matching the stage
  double finalTotal = 0;           // their mileage, rounded to two decimals
  std::int64_t candidateRows = 0;  // selected candidate rows of this import matching the stage
  std::int64_t otherSelected = 0;  // selected candidate rows of other sources; 0 after a commit
};

// Runs inside the apply's transaction, on its connection, once the staged
// pairs' rows are locked and before the first write: where the backup set
// is read (with locking reads of its own), written and made durable. Its
// error ends the apply unchanged, nothing written.
using LockedRowsStep = std::function<Status()>;

// Runs the apply on `connection`, the session that holds the stage table
// z9::stageTable and on which prepareApply ran, in one READ COMMITTED
// transaction bound to `deadline`:
// - locks, with locking reads through the unique keys, the final row and
//   the import's candidate row of every staged pair (of protocol
//   z9::protocol, as every row below) and the other sources' selected
//   candidate rows, noting which exist; then runs `backUp`;
// - clears the selection of the locked other sources' rows, updates the
//   locked import rows and inserts the import's candidate rows and the
//   final rows (source z9SourceID) where none was locked, from the stage;
// - stamps the data-source row z9SourceID (a missing row is no error).
// It then counts, inside the transaction, the matching final and candidate
// rows, the other sources' selected rows and the staged rows, and commits
// only when both matching counts equal the staged rows and no other source
// is selected.
//
// On success returns the counts and the final rows' mileage rounded by
// z9::round (0 when none matched). On failure nothing is committed and the
// error is one of: the begin's or a verification query's or the commit's
// error unchanged; `backUp`'s error unchanged; an error of making its
// second temporary table or of the locking reads under "lock the staged
// pairs' rows: "; a write's error under its prefix
// ("clear other selected candidates: ", "upsert Z9 candidates: ", "upsert
// final mileage: ", "update Z9 source metadata: "), an insert's naming
// first the staged pair that gained a row after the locks, if one did
// ("VIN \"V\" on D has a ROW the backup set does not hold: "), which is how
// another session's row shows (a duplicate key); or "verification failed
// before commit: stage=N final=N candidates=N other_selected=N". A deadlock
// or a lock wait timeout is the server's error under the step's prefix. An
// empty stage is the caller's to refuse; here it would commit nothing but
// the source stamp.
[[nodiscard]] Result<applyOutcome> applyImport(const Deadline& deadline, Connection& connection,
                                               const LockedRowsStep& backUp);

// Makes the first of the apply's own temporary tables, then has the server
// prepare, without running them, the statements applyImport runs (but for
// those on its second table, which it makes itself), against the stage
// table as it stands (empty is enough): a missing table, column or right
// then ends the run before any row is staged. Fails with the error the
// statement would have failed with, under the same prefix.
[[nodiscard]] Status prepareApply(const Deadline& deadline, Connection& connection);
