// A COMMIT that has reached the server may take effect whatever the client
// does next, so the run must say what the server did: a relay between the
// tool and the server holds the reply to one COMMIT back past the run
// deadline, or cuts the connection while that COMMIT is outstanding. The
// stage load sends the run's first COMMIT, the apply its second.

#include "commit_relay.h"
#include "fault_harness.h"
#include "saved_data_source_row.h"

namespace faults {
namespace {

using namespace std::chrono_literals;
using Fault = CommitRelay::Fault;

constexpr int stageCommit = 1;
constexpr int applyCommit = 2;

// The run's deadline starts before it connects to the relay, so a reply held
// until this long after the relay's first connection comes after it.
constexpr auto timeout = 5s;
constexpr auto pastTheDeadline = timeout + 500ms;
const std::string timeoutFlag = fmt::format("-timeout={}s", timeout.count());

class CommitFault : public FaultTest {
 protected:
  std::string backups() const { return (dir.path() / "backups").string(); }
  // The directory is made before the stage load; no file was written in it.
  bool noBackupWritten() const {
    return !std::filesystem::exists(backups()) || std::filesystem::is_empty(backups());
  }

  ProcessOutcome runThrough(const CommitRelay& relay, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments{"-input", dir.write("in.csv", inputText()), "-apply", "-backup-dir",
                                       backups(), "-mysql-dsn", relay.dsn()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    auto tool = startTool(std::move(arguments));
    return outcomeOf(tool);
  }

  // The apply's writes, committed: every staged pair has the import's final
  // row and its selected candidate row, and no other source stays selected.
  static void expectApplied(FleetDb& db) {
    using Rows = std::vector<std::vector<std::string>>;
    EXPECT_EQ(db.rows("SELECT COUNT(*), SUM(source_id = 661200) FROM fleet.vehicle_daily_mileage "
                      "WHERE vin LIKE 'FLTVIN%'"),
              (Rows{{"1086", "1086"}}));
    EXPECT_EQ(db.rows("SELECT COUNT(*), SUM(is_selected) FROM fleet.vehicle_daily_mileage_source "
                      "WHERE vin LIKE 'FLTVIN%' AND source_key = CONCAT('JT808:', vin, '@PLATFORM:z9s_excel')"),
              (Rows{{"1086", "1086"}}));
    EXPECT_EQ(db.rows("SELECT COUNT(*), SUM(is_selected) FROM fleet.vehicle_daily_mileage_source "
                      "WHERE vin LIKE 'FLTVIN%' AND source_key <> CONCAT('JT808:', vin, '@PLATFORM:z9s_excel')"),
              (Rows{{"2", "0"}}));
  }

  // An apply that commits stamps the data-source row.
  SavedDataSourceRow savedSource_;
};

// The apply's COMMIT is sent in time and answered after the deadline: the
// import is in the database, and the run says so with its report.
TEST_F(CommitFault, ApplyCommitAnsweredAfterTheDeadline) {
  CommitRelay relay(testdb::env("TESTDB_APP_DSN"), applyCommit, Fault::holdReply, pastTheDeadline);
  const ProcessOutcome outcome = runThrough(relay, {timeoutFlag});
  EXPECT_TRUE(relay.struck()) << "the apply's COMMIT never came";
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_NE(outcome.out.find("{\n  \"mode\": \"apply\",\n"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find(R"(  "final_matched_rows": 1086,
  "final_total_km": 4344,
  "candidate_matched_rows": 1086,
  "other_selected_rows": 0,
  "source_id": 661200
}
)"),
            std::string::npos)
      << outcome.out;
  FleetDb db;
  expectApplied(db);
}

// The stage load's COMMIT answered after the deadline: the staged rows are
// committed, and the next database step meets the passed deadline.
TEST_F(CommitFault, StageCommitAnsweredAfterTheDeadline) {
  CommitRelay relay(testdb::env("TESTDB_APP_DSN"), stageCommit, Fault::holdReply, pastTheDeadline);
  const ProcessOutcome outcome = runThrough(relay, {timeoutFlag});
  EXPECT_TRUE(relay.struck()) << "the stage load's COMMIT never came";
  expectOneErrorLine(outcome, "context deadline exceeded");
  EXPECT_EQ(outcome.err, "context deadline exceeded\n");
  EXPECT_TRUE(noBackupWritten());
  FleetDb db;
  expectTablesUnchanged(db);
}

struct Cut {
  const char* name;
  Fault fault;
  bool committed;

  friend void PrintTo(const Cut& cut, std::ostream* out) { *out << cut.name; }
};

class CommitCut : public CommitFault, public ::testing::WithParamInterface<Cut> {};

// Whether or not the server committed, the tool cannot know: it says the
// outcome is unknown, and the database holds whatever the server decided.
TEST_P(CommitCut, OutcomeUnknown) {
  CommitRelay relay(testdb::env("TESTDB_APP_DSN"), applyCommit, GetParam().fault);
  const ProcessOutcome outcome = runThrough(relay);
  EXPECT_TRUE(relay.struck()) << "the apply's COMMIT never came";
  expectOneErrorLine(outcome, "commit: outcome unknown: ");
  EXPECT_EQ(outcome.err, "commit: outcome unknown: Lost connection to server during query\n");
  EXPECT_TRUE(std::filesystem::exists(backups() + "/vehicle_daily_mileage_source_before.csv.gz"));
  // No record of an outcome the tool never learned: the database decides.
  EXPECT_FALSE(std::filesystem::exists(backups() + "/apply_outcome.json"));
  FleetDb db;
  if (GetParam().committed) {
    EXPECT_TRUE(waitUntil([&] { return db.rows("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = 'z9app'").empty(); }));
    expectApplied(db);
  } else {
    expectTablesUnchanged(db);
  }
}

INSTANTIATE_TEST_SUITE_P(
    WhileOutstanding, CommitCut,
    ::testing::Values(Cut{"BeforeTheServerGotIt", Fault::cutBeforeServer, false},
                      Cut{"AfterTheServerCommitted", Fault::cutAfterReply, true}),
    [](const ::testing::TestParamInfo<Cut>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faults
