#pragma once
// The temporary stage table: the rows this run imports, loaded by a second
// pass over the input in multi-row inserts of 1000 rows in one transaction.
// It lives in the dedicated connection's session and vanishes with it.

#include <string>

#include "db/db_client.h"
#include "db/deadline.h"
#include "facts/import_constants.h"
#include "plates/plate_resolution.h"
#include "platform/error.h"
#include "stats/run_stats.h"

// One row on its way into the stage table.
struct stageRow {
  std::string VIN;
  std::string Plate;  // trimmed
  std::string Date;   // trimmed YYYY-MM-DD; the server converts it
  double Mileage = 0;
};

// Rows per insert statement.
inline constexpr std::size_t stageBatchRows = 1000;

// The stage's statements: dropping it, creating it, inserting `rows` rows
// (82 + 10 * rows characters), and its statistics.
[[nodiscard]] const std::string& dropStageSql();
[[nodiscard]] const std::string& createStageSql();
// The same under `collation` (a utf8mb4 one): createStageSql's text when it
// is z9::defaultStageCollation.
[[nodiscard]] std::string createStageSql(std::string_view collation);
[[nodiscard]] std::string stageInsertSql(std::size_t rows);
[[nodiscard]] const std::string& stageStatisticsSql();

// Drops any stage table of the session and creates it empty: vin and plate
// varchar(32), stat_date date, daily_mileage_km decimal(18,3), all NOT NULL;
// primary key (vin, stat_date) under `collation` (the final table's vin
// collation, stage_collation.h), so VINs that the target's keys call one
// collide. Fails with the server's error of the first statement that fails.
[[nodiscard]] Status createStage(const Deadline& deadline, Connection& connection,
                                 std::string_view collation = z9::defaultStageCollation);

// Stages the rows of the resolution's mapped plates and reads the stage
// statistics; the plate counts are left at zero for the caller. Requires a
// successful createStage on the same connection.
//
// The input is read again with InputReader, its header record discarded
// unexamined (InputHeader::skip); an input without any record fails with
// "EOF". All inserts run in one transaction at the server's default
// isolation. Every data record, mapped or not, is checked with
// checkInputRecord and the first pass's row numbering (records read so far
// + 2), so a file that changed in between fails with the first pass's
// messages; a record with fewer than three fields fails with the first
// pass's header message. Records whose trimmed plate is not in Mapped are
// skipped.
//
// Failures of opening, reading, checking, beginning, inserting (the
// server's error, e.g. "Error 1062 (23000): Duplicate entry ..." for a
// second row of a VIN and date) and committing return that error unchanged,
// with the transaction rolled back: the stage is empty. A failure of the
// statistics read after the commit leaves the staged rows in place.
//
// An empty stage (no mapped record) is no error: its NULL sums read as zero
// and the statistics are all zero.
[[nodiscard]] Result<stageStats> loadStage(const Deadline& deadline, Connection& connection,
                                           const std::string& inputPath,
                                           const plateResolution& resolution);
