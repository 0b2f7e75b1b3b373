/*
 * Turns an input file into a loaded stage table and the figures a program's tail works from. The
 * first pass over the input yields its distinct plates, which are resolved against the mappings;
 * that resolution then steers the second pass, which fills the stage. One connection and one
 * deadline run through all the database steps. Each step needs the results of earlier ones, so the
 * first error ends the run and is handed on with its text unchanged.
 */
#include "import_steps.h"

#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "db/connection_flags.h"
#include "db/dsn.h"
#include "facts/import_constants.h"
#include "input/input.h"
#include "plates/mapping.h"
#include "plates/plate_resolution.h"
#include "platform/timestamp.h"
#include "platform/unicode_text.h"
#include "reconciliation/inspection.h"
#include "staging/stage_collation.h"
#include "staging/staging.h"
#include "status/progress.h"

namespace {

// The bounds and the count together prove that no day is missing: the period has 31+28+31+30+31+30
// = 181 days, so 181 distinct dates within it are all of them. This judges the input as a whole; a
// gap in one plate's days shows only in stageRows.
Status checkPeriod(const sourceStats& source) {
  if (source.MinDate == z9::periodFirstDate && source.MaxDate == z9::periodLastDate &&
      source.Dates == z9::expectedDays) {
    return {};
  }
  return failure(fmt::format("unexpected input range: {}..{} ({} dates)", source.MinDate,
                             source.MaxDate, source.Dates));
}

Result<mappings> readMappings(const ImportSettings& settings, const Deadline& deadline,
                              Connection& connection) {
  auto table = loadMappings(deadline, connection);
  if (!table) return failure(table.error());
  // The option's value as given: a lone space still names a file.
  if (!settings.mappingCsv.empty()) {
    // The merge works on the table in place, so its result is looked at only for an error.
    if (auto merged = mergeMappingCSV(settings.mappingCsv, *table); !merged) return failure(merged.error());
  }
  return table;
}

// A list that was never set counts as 0, just like an empty one.
std::int64_t count(const PlateList& plates) {
  return plates ? static_cast<std::int64_t>(plates->size()) : 0;
}

// Stages the mapped plates' rows and checks that every one of them covers
// the whole period.
Result<stageStats> stageRows(const ImportSettings& settings, const Deadline& deadline,
                             Connection& connection, const plateResolution& resolution,
                             std::string_view collation) {
  if (auto created = createStage(deadline, connection, collation); !created) return failure(created.error());
  if (settings.beforeStageLoad) {
    // With 2 mapped plates the hook is told 2 × 181 = 362 rows.
    const std::int64_t stagedRows = static_cast<std::int64_t>(resolution.Mapped.size()) * z9::expectedDays;
    if (auto checked = settings.beforeStageLoad(connection, deadline, stagedRows); !checked) {
      return failure(checked.error());
    }
  }
  auto stage = loadStage(deadline, connection, settings.input, resolution);
  if (!stage) return failure(stage.error());
  stage->MappedPlates = static_cast<std::int64_t>(resolution.Mapped.size());
  stage->UnmappedPlates = count(resolution.Unmapped);
  stage->AmbiguousPlates = count(resolution.Ambiguous);
  stage->VINCollisionPlates = count(resolution.Collisions);
  // Two mapped plates must give 362 rows; a single missing day leaves 361 and ends the run.
  const std::int64_t expectedRows = stage->MappedPlates * z9::expectedDays;
  if (stage->Rows != expectedRows) {
    return failure(fmt::format("stage row count mismatch: got {}, expected {}", stage->Rows, expectedRows));
  }
  return stage;
}

}  // namespace

Result<StagedImport> runImportSteps(const ImportSettings& settings) {
  if (trimSpace(settings.input).empty()) return failure("-input is required");
  if (auto given = requireDsn(settings.mysqlDsn); !given) return failure(given.error());

  auto target = connectionTarget(settings.mysqlDsn);
  if (!target) return failure(target.error());
  // On a terminal the waits for the server wake up in time to redraw the
  // status line.
  target->waitBound = progressPollTimeout;
  // The clock starts before connecting, so the connection and both passes over the input draw on
  // the same allowance.
  const Deadline deadline = Deadline::after(settings.timeout);
  progressConnectingStep(connectionTargetText(target->config));
  // Opening the connection pings.
  auto connection = Connection::open(*target, deadline);
  if (!connection) return failure(connection.error());
  std::string startedAt = localTimestampNow();

  progressInputStep(settings.input);
  auto scan = scanInput(settings.input);
  if (!scan) return failure(scan.error());
  if (auto period = checkPeriod(scan->Stats); !period) return failure(period.error());

  progressStep(ProgressStep::mappings);
  auto table = readMappings(settings, deadline, *connection);
  if (!table) return failure(table.error());
  plateResolution resolution = resolveInputPlates(scan->Plates, *table);

  progressStep(ProgressStep::staging, scan->Stats.Rows);
  // Read before staging because createStage needs the collation.
  auto collation = readStageCollation(deadline, *connection);
  if (!collation) return failure(collation.error());
  auto stage = stageRows(settings, deadline, *connection, resolution, *collation);
  if (!stage) return failure(stage.error());
  progressStep(ProgressStep::inspection);
  auto existing = inspectExisting(deadline, *connection);
  if (!existing) return failure(existing.error());

  // Moving the connection out keeps the session, and with it the temporary stage, alive for the
  // caller. The scan's plate set stays behind, as only the resolution needed it.
  return StagedImport{
      .connection = std::move(*connection),
      .deadline = deadline,
      .startedAt = std::move(startedAt),
      .source = std::move(scan->Stats),
      .stage = *stage,
      .existing = *existing,
      .unmappedPlates = std::move(resolution.Unmapped),
      .ambiguousPlates = std::move(resolution.Ambiguous),
      .collisionPlates = std::move(resolution.Collisions),
      .stageCollation = std::move(*collation),
  };
}
