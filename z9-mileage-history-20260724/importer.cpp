#include "importer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "db/db_client.h"
#include "db/deadline.h"
#include "import_flags.h"
#include "import_steps.h"
#include "platform/error.h"
#include "platform/flag_parser.h"
#include "platform/paths.h"
#include "platform/timestamp.h"
#include "program_shell.h"
#include "reconciliation/apply.h"
#include "reconciliation/apply_outcome_record.h"
#include "backupset/backup_directory.h"
#include "backupset/backup_set.h"
#include "reconciliation/backup_set_writer.h"
#include "reconciliation/server_limits.h"
#include "reconciliation/source_row_check.h"
#include "report/report.h"
#include "status/progress.h"

namespace {

// Every setting of a run, parsed once from the command line and MYSQL_DSN.
struct Options {
  ImportSettings settings;  // the import's steps: input, mapping CSV, DSN, timeout
  std::string backupDir;    // receives the two backups in apply mode
  bool apply = false;       // false: dry run
};

void defineFlags(FlagSet& flags, Options& options) {
  defineImportFlags(flags, options.settings);
  flags.addString("backup-dir", &options.backupDir, std::string(defaultBackupDir),
                  "backup directory for apply");
  flags.addBool("apply", &options.apply, false, "apply changes; default is dry-run");
}

// What must hold for an apply to succeed, checked before the first row is
// staged: the backup directory is made, checked, locked and writable, the
// server accepts every statement of the backups and of the apply (tables,
// columns and rights), the data-source row's update can write what it
// would, and the server's limits on one transaction allow `stagedRows`.
// The directory stays open for the backups.
Status prepareForApply(const Options& options, const Deadline& deadline, Connection& connection,
                       std::optional<BackupDirectory>& backups, std::int64_t stagedRows) {
  auto prepared = BackupDirectory::prepare(options.backupDir);
  if (!prepared) return failure(prepared.error());
  if (auto writable = prepared->directory().checkWritable(); !writable) return writable;
  // The default lies under /tmp, which is a memory file system on many
  // systems: the only undo of the apply would not survive a reboot.
  if (progressShown() && prepared->directory().onMemoryFileSystem()) {
    progressNotice(fmt::format("warning: {} is on a memory file system: the backups vanish at reboot; "
                               "copy them to a disk, or give -backup-dir on one",
                               cleanPath(options.backupDir)));
  }
  backups = std::move(*prepared);
  if (auto statements = prepareBackupSet(deadline, connection); !statements) return statements;
  if (auto statements = prepareApply(deadline, connection); !statements) return statements;
  if (auto sourceRow = checkSourceRow(deadline, connection); !sourceRow) return sourceRow;
  return checkServerLimits(deadline, connection, stagedRows);
}

// Backs up every row the apply may change, then applies. The set is read
// inside the apply's transaction from the rows it has locked, and the whole
// set, with the directory entries that name it, is on disk before the first
// write: a power cut after the commit must not take the backups with it.
// The directory stays locked until the apply has ended.
Status backUpAndApply(const Options& options, const BackupDirectory& backups, const Deadline& deadline,
                      Connection& connection, std::string_view stageCollation, result& report) {
  // Stamping the data source for an import of nothing would report success
  // for no work.
  if (report.Stage.Rows == 0) {
    return failure("nothing to apply: no input plate maps to exactly one VIN");
  }
  progressStep(ProgressStep::backups);
  report.BackupFinal = joinPath(options.backupDir, finalBackupName);
  report.BackupCandidates = joinPath(options.backupDir, candidateBackupName);
  const BackupRowTotals totals{.finalRows = report.Existing.ExistingFinalRows, .stagedRows = report.Stage.Rows};
  // Only a set this run wrote whole gets the apply's outcome: until then the
  // manifest in the directory, if any, is an earlier apply's.
  bool setWritten = false;
  const auto backUp = [&]() -> Status {
    if (auto written = writeBackupSet(deadline, connection, backups, report.StartedAt, stageCollation, totals); !written) {
      return written;
    }
    setWritten = true;
    if (auto durable = backups.sync(); !durable) return durable;
    progressStep(ProgressStep::apply);
    return {};
  };
  auto applied = applyImport(deadline, connection, backUp);
  const Status ended = applied ? Status() : Status(failure(applied.error()));
  if (!setWritten) return ended;
  if (auto recorded = recordApplyEnd(backups, ended); !recorded) return recorded;
  report.FinalMatchedRows = applied->finalRows;
  report.FinalTotalKM = applied->finalTotal;
  report.CandidateMatchedRows = applied->candidateRows;
  report.OtherSelectedRows = applied->otherSelected;
  return {};
}

// The import's steps, then the importer's tail: in apply mode the backups
// and the apply, and the report last. The connection closes when the run
// returns, whichever way.
Status run(const Options& options) {
  // Made before the stage load in apply mode; the backups are written into
  // it. Its lock lasts until the run returns.
  std::optional<BackupDirectory> backups;
  ImportSettings settings = options.settings;
  if (options.apply) {
    settings.beforeStageLoad = [&options, &backups](Connection& connection, const Deadline& deadline,
                                                    std::int64_t stagedRows) {
      return prepareForApply(options, deadline, connection, backups, stagedRows);
    };
  }
  auto staged = runImportSteps(settings);
  if (!staged) return failure(staged.error());

  result report;
  report.StartedAt = std::move(staged->startedAt);
  report.Source = std::move(staged->source);
  report.Stage = staged->stage;
  report.Existing = staged->existing;
  report.UnmappedPlates = std::move(staged->unmappedPlates);
  report.AmbiguousPlates = std::move(staged->ambiguousPlates);
  report.CollisionPlates = std::move(staged->collisionPlates);

  if (options.apply) {
    report.Mode = "apply";
    auto applied =
        backUpAndApply(options, *backups, staged->deadline, staged->connection, staged->stageCollation, report);
    if (!applied) return applied;
  }

  report.CompletedAt = localTimestampNow();
  endProgress();
  return writeReport(report);
}

}  // namespace

int importerMain(int argc, char** argv) {
  Options options;
  const auto defineOptions = [&options](FlagSet& flags) {
    defineFlags(flags, options);
    options.settings.mysqlDsn = environmentDsn();
  };
  return runProgram(argc, argv, defineOptions, [&options] { return run(options); });
}
