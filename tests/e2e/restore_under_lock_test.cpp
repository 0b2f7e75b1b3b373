// The restore meeting a row lock that another session holds, by each of its
// methods: a deadline that passes, or its session killed, while it waits
// leaves every table as the apply left it.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "restore_fixture.h"

namespace {

using namespace restore_test;

struct Method {
  std::string name;
  std::vector<std::string> options;  // given before the others
  bool withoutManifest = false;      // reads the backups as earlier versions wrote them
  // The statement the restore waits in for the lock (a LIKE pattern): the
  // manifest method's locking read of the candidate rows, or the stamp-based
  // method's read of its second batch, with its first batch written.
  std::string waitingStatement;
};

// Names the case in the test's output.
void PrintTo(const Method& method, std::ostream* out) { *out << method.name; }

// A root session holds a lock on the import's candidate row of the last
// pair.
class RestoreUnderLock : public RestoreFixture, public ::testing::WithParamInterface<Method> {
 protected:
  // The fixture, applied with its backups in `backups` as the method reads them.
  void applyFixture(const std::string& backups) {
    installFixture();
    applyInItsOwnSecond(input("in.csv", "10.5", "0.25", "1"), backups);
    if (GetParam().withoutManifest) keepOnlyTheBackups(backups);
  }

  static ProcessOutcome restoreBy(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = GetParam().options;
    all.insert(all.end(), arguments.begin(), arguments.end());
    return restore(all);
  }

  void lockLastPair() {
    db.exec("START TRANSACTION");
    const auto locked = db.rows("SELECT id FROM fleet.vehicle_daily_mileage_source WHERE vin = 'E2ERST03' "
                                "AND stat_date = '2026-06-30' AND source_key LIKE '%z9s_excel' FOR UPDATE");
    ASSERT_EQ(locked.size(), 1u);
  }
  void release() { db.exec("ROLLBACK"); }
};

TEST_P(RestoreUnderLock, DeadlineChangesNothing) {
  const std::string backups = backupDir("backup");
  applyFixture(backups);
  const Snapshot applied = snapshot();
  lockLastPair();
  const ProcessOutcome restored = restoreBy({"-backup-dir", backups, "-apply", "-timeout", "3s"});
  release();
  EXPECT_EQ(restored.exitStatus, 1);
  EXPECT_EQ(restored.err, "context deadline exceeded\n");
  expectSame(snapshot(), applied);
}

TEST_P(RestoreUnderLock, KilledSessionChangesNothing) {
  const std::string backups = backupDir("backup");
  applyFixture(backups);
  const Snapshot applied = snapshot();
  lockLastPair();
  auto running = std::async(std::launch::async, [&] { return restoreBy({"-backup-dir", backups, "-apply"}); });
  // The restore's session, once it waits for the lock.
  std::string session;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (session.empty() && std::chrono::steady_clock::now() < giveUp) {
    const auto found = db.rows("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = 'z9restore' "
                               "AND INFO LIKE '" + GetParam().waitingStatement + "'");
    if (!found.empty()) session = found[0][0];
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(session.empty()) << "the restore never waited for the lock";
  db.exec("KILL " + session);
  const ProcessOutcome restored = running.get();
  release();
  EXPECT_EQ(restored.exitStatus, 1);
  EXPECT_EQ(restored.err, "Lost connection to server during query\n");
  expectSame(snapshot(), applied);
}

INSTANTIATE_TEST_SUITE_P(
    , RestoreUnderLock,
    ::testing::Values(Method{.name = "BackupSet",
                             .options = {},
                             .waitingStatement = "%vehicle_daily_mileage_source c%FOR UPDATE"},
                      Method{.name = "WithoutManifest",
                             .options = {"-without-manifest"},
                             .withoutManifest = true,
                             .waitingStatement = "SELECT c.*%FOR UPDATE"}),
    [](const ::testing::TestParamInfo<Method>& info) { return info.param.name; });

}  // namespace
