/*
 * Judges whether the server would accept the apply's single transaction. checkServerLimits reads
 * the relevant variables into a map, estimateApply turns the number of staged pairs into a least
 * and a greatest size, and judgeServerLimits compares the two without touching the database. A
 * refusal becomes the error, while a warning lets the apply go on. A limit that is absent,
 * unreadable or zero is passed over.
 */
#include "reconciliation/server_limits.h"

#include <charconv>

#include <fmt/format.h>

#include "status/progress.h"

namespace {

constexpr std::string_view variablesQuery =
    "SHOW VARIABLES WHERE Variable_name IN ('log_bin', 'sql_log_bin', 'binlog_format', 'max_binlog_cache_size', "
    "'group_replication_transaction_size_limit', 'wsrep_on', 'wsrep_max_ws_size', 'wsrep_max_ws_rows', "
    "'wsrep_trx_fragment_size')";

std::optional<std::string> valueOf(const ServerVariables& variables, const std::string& name) {
  const auto found = variables.find(name);
  if (found == variables.end()) return std::nullopt;
  return found->second;
}

bool isOn(const ServerVariables& variables, const std::string& name) {
  const auto value = valueOf(variables, name);
  return value && (*value == "ON" || *value == "1");
}

std::optional<std::uint64_t> numberOf(const ServerVariables& variables, const std::string& name) {
  const auto value = valueOf(variables, name);
  if (!value) return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), number);
  // The whole text must be digits that fit 64 bits: "123abc" and "-1" both give no number, and
  // judge then skips the limit.
  if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return number;
}

// One limit against the estimate: refused when even the least estimate
// exceeds it, near it when the greatest does.
void judge(LimitsVerdict& verdict, const std::string& name, std::optional<std::uint64_t> limit, std::uint64_t least,
           std::uint64_t most, std::int64_t pairs, std::string_view unit) {
  // The first refusal stands: later calls return here and neither replace it nor add warnings.
  if (verdict.refusal || !limit || *limit == 0) return;
  // Reaching the limit exactly is no refusal. With 1000 pairs the estimate is 40000 to 1400000
  // bytes, so a limit of 30000 refuses, 40000 or 1000000 warns, and 1400000 passes in silence.
  if (least > *limit) {
    verdict.refusal = fmt::format("{} is {}, and the apply's one transaction is estimated at {} {} or more for {} "
                                  "staged rows: the server would refuse it",
                                  name, *limit, least, unit, pairs);
  } else if (most > *limit) {
    verdict.warnings.push_back(fmt::format("warning: {} is {}, and the apply's one transaction is estimated at {} "
                                           "to {} {} for {} staged rows: the server may refuse it",
                                           name, *limit, least, most, unit, pairs));
  }
}

}  // namespace

ApplyEstimate estimateApply(std::int64_t stagedPairs) {
  ApplyEstimate estimate;
  estimate.pairs = stagedPairs;
  // A negative count becomes 0 before the cast, which would otherwise wrap it to a huge number;
  // the messages still show the count as given.
  const auto pairs = static_cast<std::uint64_t>(stagedPairs > 0 ? stagedPairs : 0);
  estimate.minBytes = pairs * minBytesPerPair;
  estimate.maxBytes = pairs * maxBytesPerPair;
  // The data-source row is the transaction's one further row.
  estimate.minRows = pairs;
  // Each pair can touch a candidate row, a final row and a deselected candidate of another source:
  // 1000 pairs give 1000 to 3001 rows.
  estimate.maxRows = pairs * 3 + 1;
  return estimate;
}

LimitsVerdict judgeServerLimits(const ServerVariables& variables, const ApplyEstimate& estimate) {
  LimitsVerdict verdict;
  // A missing sql_log_bin counts as on, so that log_bin alone decides; a missing log_bin counts as
  // off.
  const bool binaryLogging = isOn(variables, "log_bin") && (!valueOf(variables, "sql_log_bin") || isOn(variables, "sql_log_bin"));
  if (binaryLogging) {
    if (valueOf(variables, "binlog_format") == "STATEMENT") {
      verdict.refusal = fmt::format("binlog_format is STATEMENT with log_bin ON, and the server refuses the apply's "
                                    "READ COMMITTED writes under it ({} staged rows): use ROW or MIXED",
                                    estimate.pairs);
      return verdict;
    }
    judge(verdict, "max_binlog_cache_size", numberOf(variables, "max_binlog_cache_size"), estimate.minBytes,
          estimate.maxBytes, estimate.pairs, "bytes");
  }
  judge(verdict, "group_replication_transaction_size_limit",
        numberOf(variables, "group_replication_transaction_size_limit"), estimate.minBytes, estimate.maxBytes,
        estimate.pairs, "bytes");
  // A fragment size above 0 splits the transaction, so its whole size is not held against the
  // write-set limits; an absent or unreadable one counts as 0.
  const bool streaming = numberOf(variables, "wsrep_trx_fragment_size").value_or(0) > 0;
  if (isOn(variables, "wsrep_on") && !streaming) {
    judge(verdict, "wsrep_max_ws_size", numberOf(variables, "wsrep_max_ws_size"), estimate.minBytes,
          estimate.maxBytes, estimate.pairs, "bytes");
    judge(verdict, "wsrep_max_ws_rows", numberOf(variables, "wsrep_max_ws_rows"), estimate.minRows,
          estimate.maxRows, estimate.pairs, "rows");
  }
  return verdict;
}

Status checkServerLimits(const Deadline& deadline, Connection& connection, std::int64_t stagedPairs) {
  auto rows = connection.query(deadline, variablesQuery);
  if (!rows) return failure(rows.error());
  ServerVariables variables;
  while (rows->next()) {
    const auto values = rows->values();
    variables.emplace(std::string(values[0].bytes), std::string(values[1].bytes));
  }
  // The loop ends both at the last row and on a failed read; without this test a cut list would
  // look like a server that lacks those limits.
  if (auto ended = rows->error(); !ended) return failure(ended.error());
  const LimitsVerdict verdict = judgeServerLimits(variables, estimateApply(stagedPairs));
  if (verdict.refusal) return failure(*verdict.refusal);
  if (progressShown()) {
    for (const std::string& warning : verdict.warnings) progressNotice(warning);
  }
  return {};
}
