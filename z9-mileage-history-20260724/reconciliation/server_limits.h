#pragma once
// The limits a server sets on one transaction, checked before anything is
// staged: the apply writes every staged pair in one transaction, and a
// server that refuses it does so only at its commit, after the whole load.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/db_client.h"
#include "db/deadline.h"
#include "platform/error.h"

// How much the apply's transaction writes to the binary log or a cluster's
// write set, from the number of pairs it stages. Each pair is a candidate
// row and a final row, logged as full row images (MySQL 8's default
// binlog_row_image); a row the apply leaves as it was is not logged. At
// least: the final row alone (its updated_at changes on every apply), with
// only the columns the apply writes and the shortest VIN; a repeated apply
// of the same input logged 110 bytes per pair on a test server, a first one
// 278. At most: both rows updated (an image before and after each) and one
// selected candidate row of another source deselected, each with room for
// columns the apply does not write; measured 749 bytes per pair with
// 17-character VINs and no further columns. The refusal rests on the least
// estimate, so that no apply the server would take is refused.
struct ApplyEstimate {
  std::int64_t pairs = 0;
  std::uint64_t minBytes = 0, maxBytes = 0;
  std::uint64_t minRows = 0, maxRows = 0;
};
inline constexpr std::uint64_t minBytesPerPair = 40;
inline constexpr std::uint64_t maxBytesPerPair = 1400;
[[nodiscard]] ApplyEstimate estimateApply(std::int64_t stagedPairs);

// The server's variables as SHOW VARIABLES gives them (session values where
// the server has them); a variable the server lacks (MariaDB has no group
// replication, MySQL no wsrep_*) is absent.
using ServerVariables = std::map<std::string, std::string>;

struct LimitsVerdict {
  std::optional<std::string> refusal;  // one line: the variable, its value, the estimate
  std::vector<std::string> warnings;   // limits the estimate may reach
};

// Refuses when binary logging is on (log_bin and sql_log_bin) with
// binlog_format STATEMENT, which refuses writes at READ COMMITTED; or when
// the least estimate exceeds max_binlog_cache_size (with binary logging
// on), group_replication_transaction_size_limit (0: none), or, on a Galera
// node (wsrep_on) without streaming replication (wsrep_trx_fragment_size
// 0 or absent), wsrep_max_ws_size or wsrep_max_ws_rows (0: none). Warns
// where only the greatest estimate exceeds one.
[[nodiscard]] LimitsVerdict judgeServerLimits(const ServerVariables& variables, const ApplyEstimate& estimate);

// Reads the variables above and judges them for `stagedPairs`: fails with
// the refusal, and shows the warnings on the terminal only.
[[nodiscard]] Status checkServerLimits(const Deadline& deadline, Connection& connection, std::int64_t stagedPairs);
