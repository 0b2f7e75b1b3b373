// The server's limits on one transaction against the apply's estimate,
// decided on the variables alone: MySQL, MariaDB and Galera each lack some.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reconciliation/server_limits.h"

namespace {

// The estimate is a range, with a lower and an upper bound for both bytes and rows. The upper
// bound on rows is three for each staged pair and one more that does not depend on them: 3 x
// 1,810,000 + 1 = 5,430,001, and 1 when nothing is staged.
TEST(ServerLimits, EstimateGrowsWithTheStagedPairs) {
  const ApplyEstimate none = estimateApply(0);
  EXPECT_EQ(none.minBytes, 0u);
  EXPECT_EQ(none.maxRows, 1u);
  // 10,000 vehicles: may exceed group replication's 150 MB default.
  const ApplyEstimate fleet = estimateApply(1'810'000);
  EXPECT_EQ(fleet.minBytes, 1'810'000u * minBytesPerPair);
  EXPECT_LT(fleet.minBytes, 150'000'000u);
  EXPECT_EQ(fleet.maxBytes, 1'810'000u * maxBytesPerPair);
  EXPECT_GT(fleet.maxBytes, 150'000'000u);
  EXPECT_EQ(fleet.minRows, 1'810'000u);
  EXPECT_EQ(fleet.maxRows, 5'430'001u);
}

// A limit below the lower bound is refused, since even the smallest estimate exceeds it. A limit
// between the bounds gives a warning, and one above the upper bound gives nothing. With 1000 rows
// a cache of 4096 bytes is refused, 1000000 warns, and MySQL's default passes.
TEST(ServerLimits, RefusesWhatTheServerWouldRefuseAndWarnsNearALimit) {
  const ApplyEstimate estimate = estimateApply(1000);  // 40,000 to 1,400,000 bytes; 1,000 to 3,001 rows
  struct Case {
    std::string name;
    ServerVariables variables;
    std::string refusal;  // empty: none
    std::size_t warnings;
  };
  // The binary log's limits count only while both log_bin and sql_log_bin are on, so the cases
  // start from this set and change one variable or two.
  const ServerVariables logging = {{"log_bin", "ON"}, {"sql_log_bin", "ON"}, {"binlog_format", "ROW"}};
  // The base is taken by value, so the shared set stays as it is for the next case. A variable
  // named in both takes the later value.
  const auto with = [](ServerVariables base, ServerVariables more) {
    for (auto& [name, value] : more) base[name] = value;
    return base;
  };
  // A limit of 0 means none for group replication and for Galera's rows. Galera's limits are
  // judged only with wsrep_on, and a fragment size above 0 lifts them. When both are near, each
  // gives its own warning: 1000000 is below 1,400,000 bytes and 3000 is below 3,001 rows.
  const std::vector<Case> cases = {
      {"MariaDB without binary log or cluster",
       {{"log_bin", "OFF"}, {"binlog_format", "MIXED"}, {"max_binlog_cache_size", "4096"}, {"wsrep_on", "OFF"},
        {"wsrep_max_ws_rows", "1"}, {"wsrep_max_ws_size", "1"}, {"wsrep_trx_fragment_size", "0"}},
       "", 0},
      {"MySQL 8's defaults", with(logging, {{"max_binlog_cache_size", "18446744073709547520"}}), "", 0},
      {"statement-based binary log", with(logging, {{"binlog_format", "STATEMENT"}}),
       "binlog_format is STATEMENT with log_bin ON, and the server refuses the apply's READ COMMITTED writes under "
       "it (1000 staged rows): use ROW or MIXED",
       0},
      {"statement-based, but not logged in this session",
       with(logging, {{"binlog_format", "STATEMENT"}, {"sql_log_bin", "OFF"}}), "", 0},
      {"mixed logs READ COMMITTED writes as rows", with(logging, {{"binlog_format", "MIXED"}}), "", 0},
      {"binary log cache too small", with(logging, {{"max_binlog_cache_size", "4096"}}),
       "max_binlog_cache_size is 4096, and the apply's one transaction is estimated at 40000 bytes or more for "
       "1000 staged rows: the server would refuse it",
       0},
      {"binary log cache near", with(logging, {{"max_binlog_cache_size", "1000000"}}), "", 1},
      {"binary log cache without binary logging", {{"log_bin", "OFF"}, {"max_binlog_cache_size", "4096"}}, "", 0},
      {"group replication's limit", {{"group_replication_transaction_size_limit", "30000"}},
       "group_replication_transaction_size_limit is 30000, and the apply's one transaction is estimated at 40000 "
       "bytes or more for 1000 staged rows: the server would refuse it",
       0},
      {"group replication without a limit", {{"group_replication_transaction_size_limit", "0"}}, "", 0},
      {"group replication's limit near", {{"group_replication_transaction_size_limit", "200000"}}, "", 1},
      {"Galera's write-set size", {{"wsrep_on", "ON"}, {"wsrep_max_ws_size", "30000"}, {"wsrep_max_ws_rows", "0"}},
       "wsrep_max_ws_size is 30000, and the apply's one transaction is estimated at 40000 bytes or more for 1000 "
       "staged rows: the server would refuse it",
       0},
      {"Galera's write-set rows", {{"wsrep_on", "ON"}, {"wsrep_max_ws_size", "2147483647"}, {"wsrep_max_ws_rows", "900"}},
       "wsrep_max_ws_rows is 900, and the apply's one transaction is estimated at 1000 rows or more for 1000 staged "
       "rows: the server would refuse it",
       0},
      {"Galera with streaming replication",
       {{"wsrep_on", "ON"}, {"wsrep_max_ws_size", "30000"}, {"wsrep_max_ws_rows", "900"},
        {"wsrep_trx_fragment_size", "1"}},
       "", 0},
      {"Galera's limits near", {{"wsrep_on", "ON"}, {"wsrep_max_ws_size", "1000000"}, {"wsrep_max_ws_rows", "3000"}},
       "", 2},
      {"a value that is no number is no limit", with(logging, {{"max_binlog_cache_size", "lots"}}), "", 0},
  };
  for (const Case& c : cases) {
    const LimitsVerdict verdict = judgeServerLimits(c.variables, estimate);
    // An absent refusal is read as the empty text, which is how the cases write it.
    EXPECT_EQ(verdict.refusal.value_or(""), c.refusal) << c.name;
    EXPECT_EQ(verdict.warnings.size(), c.warnings) << c.name;
    for (const std::string& warning : verdict.warnings) {
      EXPECT_TRUE(warning.starts_with("warning: ")) << c.name << ": " << warning;
    }
  }
  // The table only counts warnings, so the wording is checked here once, with both ends of the
  // estimate in it.
  const LimitsVerdict near = judgeServerLimits(with(logging, {{"max_binlog_cache_size", "1000000"}}), estimate);
  // Must stop the test on failure, because the next line reads the first element.
  ASSERT_EQ(near.warnings.size(), 1u);
  EXPECT_EQ(near.warnings[0],
            "warning: max_binlog_cache_size is 1000000, and the apply's one transaction is estimated at 40000 to "
            "1400000 bytes for 1000 staged rows: the server may refuse it");
}

}  // namespace
