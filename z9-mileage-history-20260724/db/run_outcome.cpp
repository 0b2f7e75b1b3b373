#include "db/run_outcome.h"

namespace {

CommitOutcome recordedCommit = CommitOutcome::noneCommitted;
bool lostConnection = false;

}  // namespace

CommitOutcome commitOutcome() { return recordedCommit; }

bool connectionWasLost() { return lostConnection; }

CommitOutcome afterTableCommit(CommitOutcome before, const Status& committed) {
  if (committed) return before == CommitOutcome::unknown ? before : CommitOutcome::committed;
  if (committed.error().kind == ErrorKind::commitUnknown) return CommitOutcome::unknown;
  return before;
}

void recordTableCommit(const Status& committed) { recordedCommit = afterTableCommit(recordedCommit, committed); }

void recordConnectionLost() { lostConnection = true; }

std::string_view commitOutcomeLine(CommitOutcome outcome) {
  switch (outcome) {
    case CommitOutcome::noneCommitted:
      return "not committed: the run changed nothing in the database";
    case CommitOutcome::committed:
      return "committed: the run's changes are in the database";
    case CommitOutcome::unknown:
      return "commit outcome unknown: the connection was lost during COMMIT; check the database before acting";
  }
  return {};
}
