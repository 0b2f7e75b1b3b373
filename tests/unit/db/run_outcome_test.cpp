#include "db/run_outcome.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// What a run's commits come to: one that took effect stays committed, one
// whose answer was lost makes the outcome unknown for good, and a commit the
// server refused changes nothing.
TEST(RunOutcome, CommitsThatChangeTheTables) {
  using enum CommitOutcome;
  const Status ok;
  const Status refused = failure("Error 1213 (40001): Deadlock found", ErrorKind::server);
  const Status lost = failure("commit: outcome unknown: Lost connection", ErrorKind::commitUnknown);
  struct Case {
    CommitOutcome before;
    Status committed;
    CommitOutcome after;
  };
  const std::vector<Case> cases = {
      {noneCommitted, ok, committed},   {noneCommitted, refused, noneCommitted},
      {noneCommitted, lost, unknown},   {committed, ok, committed},
      {committed, refused, committed},  {committed, lost, unknown},
      {unknown, ok, unknown},           {unknown, refused, unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(afterTableCommit(c.before, c.committed), c.after)
        << static_cast<int>(c.before) << " " << (c.committed ? "ok" : c.committed.error().text);
  }
  EXPECT_EQ(commitOutcomeLine(noneCommitted), "not committed: the run changed nothing in the database");
  EXPECT_EQ(commitOutcomeLine(committed), "committed: the run's changes are in the database");
  EXPECT_EQ(commitOutcomeLine(unknown),
            "commit outcome unknown: the connection was lost during COMMIT; check the database before acting");
}

}  // namespace
