#include "importer.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "reconciliation/apply.h"
#include "reconciliation/backup.h"
#include "db/db_client.h"
#include "db/deadline.h"
#include "db/dsn.h"
#include "platform/error.h"
#include "platform/flag_parser.h"
#include "import_constants.h"
#include "input/input.h"
#include "reconciliation/inspection.h"
#include "plates/mapping.h"
#include "platform/paths.h"
#include "plates/plate_resolution.h"
#include "status/progress.h"
#include "report/report.h"
#include "staging/staging.h"
#include "platform/timestamp.h"
#include "platform/unicode_text.h"
#include "platform/write_all.h"

namespace {

using namespace std::chrono_literals;

// Every setting of a run, parsed once from the command line and MYSQL_DSN.
struct Options {
  std::string input;       // the CSV or CSV.gz to import
  std::string mappingCsv;  // optional vin,plate CSV; empty when not given
  std::string mysqlDsn;    // the command line's, else MYSQL_DSN trimmed
  std::string backupDir;   // receives the two backups in apply mode
  bool apply = false;      // false: dry run
  std::chrono::nanoseconds timeout{0};  // length of the run deadline
};

constexpr std::string_view defaultBackupDir = "/tmp/z9-gps-quarterly-backup-20260728";

void defineFlags(FlagSet& flags, Options& options) {
  flags.addString("input", &options.input, "", "normalized CSV or CSV.gz");
  flags.addString("mapping-csv", &options.mappingCsv, "", "optional existing vin,plate mapping CSV");
  // The help must never show what MYSQL_DSN holds: it carries a password.
  flags.addString("mysql-dsn", &options.mysqlDsn, "", "MySQL DSN");
  flags.addString("backup-dir", &options.backupDir, std::string(defaultBackupDir),
                  "backup directory for apply");
  flags.addBool("apply", &options.apply, false, "apply changes; default is dry-run");
  flags.addDuration("timeout", &options.timeout, 30min, "overall timeout");
}

std::string environmentDsn() {
  const char* value = std::getenv("MYSQL_DSN");
  return value == nullptr ? std::string() : std::string(trimSpace(value));
}

std::string now() { return formatLocalTimestamp(std::time(nullptr)); }

Status checkPeriod(const sourceStats& source) {
  if (source.MinDate == z9::periodFirstDate && source.MaxDate == z9::periodLastDate &&
      source.Dates == z9::expectedDays) {
    return {};
  }
  return failure(fmt::format("unexpected input range: {}..{} ({} dates)", source.MinDate,
                             source.MaxDate, source.Dates));
}

Result<mappings> readMappings(const Options& options, const Deadline& deadline, Connection& connection) {
  auto table = loadMappings(deadline, connection);
  if (!table) return failure(table.error());
  // The option's value as given: a lone space still names a file.
  if (!options.mappingCsv.empty()) {
    if (auto merged = mergeMappingCSV(options.mappingCsv, *table); !merged) return failure(merged.error());
  }
  return table;
}

std::int64_t count(const PlateList& plates) {
  return plates ? static_cast<std::int64_t>(plates->size()) : 0;
}

// Stages the mapped plates' rows and checks that every one of them covers
// the whole period.
Result<stageStats> stageRows(const Options& options, const Deadline& deadline, Connection& connection,
                             const plateResolution& resolution) {
  if (auto created = createStage(deadline, connection); !created) return failure(created.error());
  auto stage = loadStage(deadline, connection, options.input, resolution);
  if (!stage) return failure(stage.error());
  stage->MappedPlates = static_cast<std::int64_t>(resolution.Mapped.size());
  stage->UnmappedPlates = count(resolution.Unmapped);
  stage->AmbiguousPlates = count(resolution.Ambiguous);
  stage->VINCollisionPlates = count(resolution.Collisions);
  const std::int64_t expectedRows = stage->MappedPlates * z9::expectedDays;
  if (stage->Rows != expectedRows) {
    return failure(fmt::format("stage row count mismatch: got {}, expected {}", stage->Rows, expectedRows));
  }
  return stage;
}

// Backs up every row the apply may change, then applies. Both backups, and
// the directory entries that name them, are on disk before the transaction
// begins: a power cut after the commit must not take the backups with it.
Status backUpAndApply(const Options& options, const Deadline& deadline, Connection& connection,
                      result& report) {
  // Stamping the data source for an import of nothing would report success
  // for no work.
  if (report.Stage.Rows == 0) {
    return failure("nothing to apply: no input plate maps to exactly one VIN");
  }
  progressStep(ProgressStep::backups);
  auto backups = BackupDirectory::prepare(options.backupDir);
  if (!backups) return failure(backups.error());
  report.BackupFinal = joinPath(options.backupDir, finalBackupName);
  report.BackupCandidates = joinPath(options.backupDir, candidateBackupName);
  if (auto saved = backupQuery(deadline, connection, backups->directory(), finalBackupName, finalBackupQuery);
      !saved) {
    return failure(wrapError("backup final rows", saved.error()));
  }
  if (auto saved = backupQuery(deadline, connection, backups->directory(), candidateBackupName,
                               candidateBackupQuery);
      !saved) {
    return failure(wrapError("backup candidate rows", saved.error()));
  }
  if (auto durable = backups->sync(); !durable) return durable;
  progressStep(ProgressStep::apply);
  auto applied = applyImport(deadline, connection);
  if (!applied) return failure(applied.error());
  report.FinalMatchedRows = applied->finalRows;
  report.FinalTotalKM = applied->finalTotal;
  report.CandidateMatchedRows = applied->candidateRows;
  report.OtherSelectedRows = applied->otherSelected;
  return {};
}

// The fixed sequence of one run; the report is its last step. The
// connection closes when the run returns, whichever way.
Status run(const Options& options) {
  if (trimSpace(options.input).empty()) return failure("-input is required");
  if (trimSpace(options.mysqlDsn).empty()) return failure("MYSQL_DSN or -mysql-dsn is required");

  auto target = connectionTarget(options.mysqlDsn);
  if (!target) return failure(target.error());
  // On a terminal the waits for the server wake up in time to redraw the
  // status line.
  target->waitBound = progressPollTimeout;
  const Deadline deadline = Deadline::after(options.timeout);
  progressStep(ProgressStep::connecting);
  // The one connection every statement of the run goes through: the stage
  // table is temporary and lives in this session only. Opening it pings.
  auto connection = Connection::open(*target, deadline);
  if (!connection) return failure(connection.error());
  const std::string startedAt = now();

  progressInputStep(options.input);
  auto scan = scanInput(options.input);
  if (!scan) return failure(scan.error());
  if (auto period = checkPeriod(scan->Stats); !period) return period;

  progressStep(ProgressStep::mappings);
  auto table = readMappings(options, deadline, *connection);
  if (!table) return failure(table.error());
  plateResolution resolution = resolveInputPlates(scan->Plates, *table);

  progressStep(ProgressStep::staging, scan->Stats.Rows);
  auto stage = stageRows(options, deadline, *connection, resolution);
  if (!stage) return failure(stage.error());
  progressStep(ProgressStep::inspection);
  auto existing = inspectExisting(deadline, *connection);
  if (!existing) return failure(existing.error());

  result report;
  report.StartedAt = startedAt;
  report.Source = scan->Stats;
  report.Stage = *stage;
  report.Existing = *existing;
  report.UnmappedPlates = std::move(resolution.Unmapped);
  report.AmbiguousPlates = std::move(resolution.Ambiguous);
  report.CollisionPlates = std::move(resolution.Collisions);

  if (options.apply) {
    report.Mode = "apply";
    if (auto applied = backUpAndApply(options, deadline, *connection, report); !applied) return applied;
  }

  report.CompletedAt = now();
  endProgress();
  return writeReport(report, STDOUT_FILENO);
}

// A failure here has nowhere left to be reported.
void writeStderr(std::string_view text) { (void)writeAll(STDERR_FILENO, text); }

}  // namespace

int importerMain(int argc, char** argv) {
  // A closed standard output must end the run with an error line, not a signal.
  std::signal(SIGPIPE, SIG_IGN);

  const std::string program = argc > 0 ? argv[0] : "";
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);

  Options options;
  FlagSet flags;
  defineFlags(flags, options);
  options.mysqlDsn = environmentDsn();

  const FlagSet::ParseResult parsed = flags.parse(arguments);
  if (parsed.outcome == FlagSet::Outcome::helpRequested) {
    writeStderr(flags.helpText(program));
    return 0;
  }
  if (parsed.outcome == FlagSet::Outcome::invalid) {
    writeStderr(parsed.message + "\n" + flags.helpText(program));
    return 2;
  }

  const ProgressScope progress;
  if (auto outcome = run(options); !outcome) {
    endProgress();
    writeStderr(outcome.error().text + "\n");
    return 1;
  }
  return 0;
}
