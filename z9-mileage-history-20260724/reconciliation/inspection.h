#pragma once
// What the database already holds for the staged keys, read before anything
// is written.

#include <string>

#include "db/db_client.h"
#include "db/deadline.h"
#include "platform/error.h"
#include "stats/run_stats.h"

// Two aggregate queries on the connection that holds the stage table,
// outside any transaction. The first joins every staged row to its final
// row of protocol z9::protocol, if any: matched rows count as existing, the
// others as new; a matched row is changed when its mileage differs from the
// staged one by more than applyWrites::mileageTolerance km, and from another
// source when its source_id (NULL as 0) is not z9SourceID;
// ExistingFinalTotalKM is the rounded sum of the matched final mileages.
// The second counts the selected candidate rows of the protocol of the
// staged keys whose source key is not this import's own
// (applyWrites::sourceKey).
// Their texts are inspectionFinalRowsSql, which binds z9SourceID, and
// applyWrites::otherSelectedQuery.
//
// Errors of the database pass unchanged; after a failure of the first query
// the second is not sent. Over an empty stage every sum is NULL, which reads
// as zero: the statistics are all zero.
[[nodiscard]] const std::string& inspectionFinalRowsSql();
[[nodiscard]] Result<existingStats> inspectExisting(const Deadline& deadline, Connection& connection);
