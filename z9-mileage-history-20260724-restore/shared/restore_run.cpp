/*
 * Drives one restore from opening the backups to printing the report, stopping at the first step
 * that fails.
 */
#include "restore_run.h"

#include "backupset/backup_set.h"
#include "db/deadline.h"
#include "platform/paths.h"
#include "platform/timestamp.h"
#include "status/progress.h"

Status runRestore(const RestoreRun& run, const ConnectionTarget& target, RestoreMethod& method) {
  RestoreReport report;
  report.BackupFinal = joinPath(run.backupDir, finalBackupName);
  report.BackupCandidates = joinPath(run.backupDir, candidateBackupName);
  // Runs before the deadline is set, so time spent checking backups does not shorten the time left
  // for the server.
  if (auto opened = method.open(); !opened) return opened;

  const Deadline deadline = Deadline::after(run.timeout);
  progressConnectingStep(connectionTargetText(target.config));
  auto connection = Connection::open(target, deadline);
  if (!connection) return failure(connection.error());
  report.StartedAt = localTimestampNow();

  if (auto restored = method.restore(deadline, *connection, run.apply); !restored) return restored;
  // Replaces the default mode only once the restore has succeeded.
  report.Mode = run.apply ? "apply" : "dry_run";
  report.CompletedAt = localTimestampNow();
  endProgress();
  return writeRestoreReport(report, method);
}
