// A dry run through the built executable against the throwaway server.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>

#include "input_fixture.h"
#include "run_process.h"
#include "temp_dir.h"
#include "testdb_env.h"

namespace {

// Runs the importer without -apply and checks its JSON report, its one-line errors and how it
// copes with closed or full output. Inputs are written to a temporary directory from inputHeader
// and periodRows. runTool supplies the test server's DSN and UTC, and withoutTimes then blanks the
// stamps so that reports can be compared as text. Tests that need another zone, DSN or kind of
// pipe fill in ProcessOptions themselves.
const std::string program = Z9_EXECUTABLE;


constexpr std::string_view header = inputHeader;

ProcessOutcome runTool(const std::vector<std::string>& arguments) {
  ProcessOptions options;
  options.environment["MYSQL_DSN"] = testdb::env("TESTDB_APP_DSN");
  // withoutTimes matches only stamps that end in Z, so the zone has to be UTC for the report
  // comparisons to hold.
  options.environment["TZ"] = "UTC";
  return runProcess(program, arguments, options);
}

// The report with its two time stamps blanked, which are checked apart.
std::string withoutTimes(const std::string& report) {
  // The raw string needs its own delimiter because the pattern itself contains a parenthesis
  // followed by a quote. A stamp of any other shape is left alone and makes the comparison fail.
  static const std::regex stamp(R"re("(started_at|completed_at)": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")re");
  return std::regex_replace(report, stamp, "\"$1\": \"T\"");
}

TEST(DryRun, PeriodCheck) {
  TempDir dir;
  struct Case {
    std::string content;
    std::string error;
  };
  // The accepted period is 2026-01-01 to 2026-06-30, which is 31+28+31+30+31+30 = 181 dates. The
  // second case has the right ends but only 180 dates, so the count is checked as well as the
  // range. The third has one day too many.
  const std::vector<Case> cases = {
      {std::string(header), "unexpected input range: .. (0 dates)"},
      {std::string(header) + periodRows("A1", "1", 45), "unexpected input range: 2026-01-01..2026-06-30 (180 dates)"},
      {std::string(header) + periodRows("A1", "1") + "A1,2026-07-01,1\n",
       "unexpected input range: 2026-01-01..2026-07-01 (182 dates)"},
  };
  for (const Case& c : cases) {
    const ProcessOutcome outcome = runTool({"-input", dir.write("in.csv", c.content)});
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.err, c.error + "\n");
    EXPECT_EQ(outcome.out, "");
  }
}

TEST(DryRun, InputErrorsEndTheRunWithOneLine) {
  TempDir dir;
  const std::string missing = (dir.path() / "missing.csv.gz").string();
  const ProcessOutcome outcome = runTool({"-input", missing});
  EXPECT_EQ(outcome.exitStatus, 1);
  // The message names the path as it was given, and nothing of a report is printed.
  EXPECT_EQ(outcome.err, "open " + missing + ": no such file or directory\n");
  EXPECT_EQ(outcome.out, "");
}

TEST(DryRun, ReportOfTheSourceFile) {
  TempDir dir;
  // Two plates over 181 dates give 362 rows, and 181 × 10.5 gives the 1900.5 km expected below.
  // The second plate has only zero rows, and its angle brackets test the escaping in the JSON.
  const std::string input =
      dir.write("in.csv", std::string(header) + periodRows("京A12345", "10.5") + periodRows("B<2>", "0"));
  // The backup directory does not exist, and the dry run must succeed all the same.
  const ProcessOutcome outcome = runTool({"-input", input, "-backup-dir", "/nonexistent"});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  // Neither plate is mapped to a vehicle, so the stage and existing counts are zero. The unmapped
  // plates come out sorted, not in input order; angle brackets are escaped while the Chinese
  // character stays as it is. Lists without entries are null, not [].
  EXPECT_EQ(withoutTimes(outcome.out), R"({
  "mode": "dry_run",
  "started_at": "T",
  "completed_at": "T",
  "source": {
    "rows": 362,
    "vehicles": 2,
    "dates": 181,
    "positive_rows": 181,
    "zero_rows": 181,
    "total_km": 1900.5,
    "min_date": "2026-01-01",
    "max_date": "2026-06-30",
    "plate_count": 2
  },
  "stage": {
    "rows": 0,
    "vehicles": 0,
    "dates": 0,
    "positive_rows": 0,
    "zero_rows": 0,
    "total_km": 0,
    "mapped_plates": 0,
    "unmapped_plates": 2,
    "ambiguous_plates": 0,
    "vin_collision_plates": 0
  },
  "existing": {
    "existing_final_rows": 0,
    "new_final_rows": 0,
    "changed_existing_final_rows": 0,
    "unchanged_existing_final_rows": 0,
    "other_source_final_rows": 0,
    "other_selected_candidate_rows": 0,
    "existing_final_total_km": 0
  },
  "unmapped_plates": [
    "B\u003c2\u003e",
    "京A12345"
  ],
  "ambiguous_plates": null,
  "vin_collision_plates": null,
  "final_matched_rows": 0,
  "final_total_km": 0,
  "candidate_matched_rows": 0,
  "other_selected_rows": 0,
  "source_id": 661200
}
)");
}

TEST(DryRun, TimeStampsAreLocalTime) {
  TempDir dir;
  const std::string input = dir.write("in.csv", std::string(header) + periodRows("A1", "1"));
  ProcessOptions options;
  options.environment["MYSQL_DSN"] = testdb::env("TESTDB_APP_DSN");
  options.environment["TZ"] = "Asia/Shanghai";
  const ProcessOutcome outcome = runProcess(program, {"-input", input}, options);
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  // The offset +08:00 must follow the zone in TZ. The pattern also requires the two stamps to be
  // adjacent and in this order.
  static const std::regex stamps(
      R"re("started_at": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+08:00",\n  "completed_at": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+08:00")re");
  EXPECT_TRUE(std::regex_search(outcome.out, stamps)) << outcome.out;
}

TEST(DryRun, ClosedStandardOutputFailsTheRun) {
  TempDir dir;
  const std::string input = dir.write("in.csv", std::string(header) + periodRows("A1", "1"));
  ProcessOptions options;
  options.environment["MYSQL_DSN"] = testdb::env("TESTDB_APP_DSN");
  // The input is valid, so the failed write alone accounts for status 1. The broken pipe has to be
  // reported as an error; the default action of SIGPIPE would kill the process without a message.
  options.closeStdout = true;
  const ProcessOutcome outcome = runProcess(program, {"-input", input}, options);
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_EQ(outcome.err, "write /dev/stdout: broken pipe\n");
}

// A non-blocking standard output or error that is full makes a write fail
// with EAGAIN; the tool waits for room and writes everything, exactly as it
// does to an ordinary pipe.
TEST(DryRun, FullNonBlockingOutputIsWaitedFor) {
  TempDir dir;
  // Long unmapped plates make a report many times the pipe's size.
  std::string content(header);
  // Each plate is 1004 characters long and distinct by its number, so the list of unmapped plates
  // alone passes 20000 bytes.
  for (int i = 0; i < 20; ++i) content += periodRows(fmt::format("P{:02}-{}", i, std::string(1000, 'x')), "1");
  const std::string input = dir.write("in.csv", content);
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    int exitStatus;
  };
  const std::vector<Case> cases = {
      {"report", {"-input", input}, 0},
      // An option error writes its message and the help to standard error.
      {"error line", {std::string("-").append(20000, 'z')}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions options;
    options.environment["MYSQL_DSN"] = testdb::env("TESTDB_APP_DSN");
    options.environment["TZ"] = "UTC";
    // The run over ordinary pipes gives the reference, and the same options are then used again
    // with only the pipes changed.
    const ProcessOutcome plain = runProcess(program, c.arguments, options);
    ASSERT_EQ(plain.exitStatus, c.exitStatus) << plain.err;
    // Guards the test itself: a short output might fit without ever filling the pipe, and the
    // comparison would then prove nothing.
    ASSERT_GT(plain.out.size() + plain.err.size(), 16384u);
    options.slowNonBlockingPipes = true;
    const ProcessOutcome slow = runProcess(program, c.arguments, options);
    EXPECT_EQ(slow.exitStatus, c.exitStatus) << slow.err.substr(0, 200);
    // The two runs start at different moments, so their stamps are blanked first. Standard error
    // carries no times and is compared as it is.
    EXPECT_EQ(withoutTimes(slow.out), withoutTimes(plain.out));
    EXPECT_EQ(slow.err, plain.err);
  }
}

TEST(DryRun, DeadlineAlreadyPassedFailsAtThePing) {
  TempDir dir;
  const std::string input = dir.write("in.csv", std::string(header) + periodRows("A1", "1"));
  // A bare 0 is accepted without a unit, and so is a negative duration; both leave no time at all,
  // so the run ends with the deadline error and no report.
  for (const std::string timeout : {"0", "-1s"}) {
    const ProcessOutcome outcome = runTool({"-input", input, "-timeout", timeout});
    EXPECT_EQ(outcome.exitStatus, 1) << timeout;
    EXPECT_EQ(outcome.err, "context deadline exceeded\n") << timeout;
    EXPECT_EQ(outcome.out, "");
  }
}

TEST(DryRun, ConnectionErrorsNeverShowThePassword) {
  TempDir dir;
  const std::string input = dir.write("in.csv", std::string(header) + periodRows("A1", "1"));
  const std::string port = testdb::env("TESTDB_PORT");
  ProcessOptions options;
  options.environment["MYSQL_DSN"] = fmt::format("z9app:Secret-Pw-42@tcp(127.0.0.1:{})/fleet", port);
  const ProcessOutcome outcome = runProcess(program, {"-input", input}, options);
  EXPECT_EQ(outcome.exitStatus, 1);
  // Error 1045 is the server's refusal of the login. Only the start is compared, because the rest
  // of the text depends on the host the server sees.
  EXPECT_TRUE(outcome.err.starts_with("Error 1045 (28000): ")) << outcome.err;
  EXPECT_EQ(outcome.err.find("Secret-Pw-42"), std::string::npos) << outcome.err;
}

}  // namespace
