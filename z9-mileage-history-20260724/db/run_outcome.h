#pragma once
// What the process's database work came to beyond its error line: whether a
// COMMIT that changes the fleet's tables took effect, and whether a
// connection was lost. A run ended by a signal or a lost connection says it
// last on a terminal, since its error line alone does not tell the operator
// whether anything was committed.
//
// Single-threaded, like the run.

#include <string_view>

#include "platform/error.h"

enum class CommitOutcome {
  noneCommitted,  // no such COMMIT took effect
  committed,      // one did
  unknown,        // the connection was lost while a COMMIT's answer was outstanding
};

[[nodiscard]] CommitOutcome commitOutcome();

// Whether any connection of the process broke under a call (the server
// gone, the network cut, a read or write timeout run out).
[[nodiscard]] bool connectionWasLost();

// For a transaction that changes the fleet's tables (not a temporary table's
// load): records what its commit() returned. A commit whose connection was
// lost is unknown; another failure leaves the record as it was.
void recordTableCommit(const Status& committed);

// Called by the database layer where it meets a lost connection.
void recordConnectionLost();

// The record after a commit that returned `committed`, given the record
// before: what recordTableCommit keeps.
[[nodiscard]] CommitOutcome afterTableCommit(CommitOutcome before, const Status& committed);

// The line that says `outcome`: "committed: ...", "not committed: ..." or
// "commit outcome unknown: ...".
[[nodiscard]] std::string_view commitOutcomeLine(CommitOutcome outcome);
