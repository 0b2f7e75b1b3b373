#pragma once
// The apply: one READ COMMITTED transaction that upserts the staged rows as
// this import's candidate and final rows, stamps the import's data source,
// and commits only when a verification inside it finds exactly the staged
// rows in place.

#include <cstdint>

#include "db_client.h"
#include "deadline.h"
#include "error.h"

struct applyOutcome {
  std::int64_t finalRows = 0;      // final rows of this source matching the stage
  double finalTotal = 0;           // their mileage, rounded to two decimals
  std::int64_t candidateRows = 0;  // selected candidate rows of this import matching the stage
  std::int64_t otherSelected = 0;  // selected candidate rows of other sources; 0 after a commit
};

// Rolls back on every failure; nothing is written unless it commits.
[[nodiscard]] Result<applyOutcome> applyImport(const Deadline& deadline, Connection& connection);
