#pragma once
// The steps every import program runs before a tail of its own: the checks
// of its settings, the connection, the first pass over the input, the plate
// resolution, the stage table and the inspection of what the database
// already holds. The importer adds the backups, the apply and the report.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "db/db_client.h"
#include "db/deadline.h"
#include "platform/error.h"
#include "stats/run_stats.h"

// What the steps take from a program's options.
struct ImportSettings {
  std::string input;       // the CSV or CSV.gz to import
  std::string mappingCsv;  // optional vin,plate CSV; empty when not given
  std::string mysqlDsn;    // as written; normalized by the steps
  std::chrono::nanoseconds timeout{0};  // length of the run deadline
  // When set, runs once the stage table exists and before any row is loaded
  // into it, on the run's connection and deadline, with the number of rows
  // the load will stage (mapped plates × days, when every plate covers the
  // period): the place for checks of the database that must pass before the
  // second pass over the input. Its failure ends the steps with its error
  // unchanged.
  std::function<Status(Connection&, const Deadline&, std::int64_t stagedRows)> beforeStageLoad;
};

// What the steps leave for the program's tail.
struct StagedImport {
  // The one connection every statement of the run goes through: the stage
  // table is temporary and lives in this session only.
  Connection connection;
  Deadline deadline;      // the run's, counted from just before connecting
  std::string startedAt;  // local time once the connection was open
  sourceStats source;
  stageStats stage;       // plate counts filled in from the resolution
  existingStats existing;
  PlateList unmappedPlates;
  PlateList ambiguousPlates;
  PlateList collisionPlates;
  // The collation the stage compares VINs under (stage_collation.h): the
  // backup set records it, so that the restore stages its pairs alike.
  std::string stageCollation;
};

// Runs the steps in order, each begun on the status line (progressStep), and
// stops at the first failure, returning its error: "-input is required"
// (checked on the trimmed value), requireDsn's, the DSN's, the
// connection's, the input's, "unexpected input range: MIN..MAX (N dates)"
// when the input does not cover exactly the import period, the mappings'
// and the mapping CSV's, the collation check's (stage_collation.h), the
// stage's, beforeStageLoad's, "stage row count
// mismatch: got N, expected M" when a mapped plate does not cover every day,
// and the inspection's. The connection closes when a failure is returned.
[[nodiscard]] Result<StagedImport> runImportSteps(const ImportSettings& settings);
