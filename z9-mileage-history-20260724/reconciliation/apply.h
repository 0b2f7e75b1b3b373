#pragma once
// The apply: one READ COMMITTED transaction that upserts the staged rows as
// this import's candidate and final rows, stamps the import's data source,
// and commits only when a verification inside it finds exactly the staged
// rows in place.

#include <cstdint>

#include "db/db_client.h"
#include "db/deadline.h"
#include "platform/error.h"

struct applyOutcome {
  std::int64_t finalRows = 0;      // final rows of this source matching the stage
  double finalTotal = 0;           // their mileage, rounded to two decimals
  std::int64_t candidateRows = 0;  // selected candidate rows of this import matching the stage
  std::int64_t otherSelected = 0;  // selected candidate rows of other sources; 0 after a commit
};

// Runs the apply on `connection`, the session that holds the stage table
// z9::stageTable, in one READ COMMITTED transaction bound to `deadline`:
// clears the selection of other sources' candidate rows of the staged days
// (of protocol z9::protocol, as every row below), upserts this import's
// candidate rows and the final rows (source z9SourceID) from the stage, and
// stamps the data-source row z9SourceID (a missing row is no error). It then counts, inside the
// transaction, the matching final and candidate rows, the other sources'
// selected rows and the staged rows, and commits only when both matching
// counts equal the staged rows and no other source is selected.
//
// On success returns the counts and the final rows' mileage rounded by
// z9::round (0 when none matched). On failure nothing is committed and the
// error is one of: the begin's or a verification query's or the commit's
// error unchanged; a write's error under its prefix ("clear other selected
// candidates: ", "upsert Z9 candidates: ", "upsert final mileage: ", "update
// Z9 source metadata: "); or "verification failed before commit: stage=N
// final=N candidates=N other_selected=N". An empty stage is the caller's to
// refuse; here it would commit nothing but the source stamp.
[[nodiscard]] Result<applyOutcome> applyImport(const Deadline& deadline, Connection& connection);

// Has the server prepare, without running them, every statement applyImport
// runs, against the stage table as it stands (empty is enough): a missing
// table, column or right then ends the run before any row is staged. Fails
// with the error the statement would have failed with, under the same
// prefix.
[[nodiscard]] Status prepareApply(const Deadline& deadline, Connection& connection);
