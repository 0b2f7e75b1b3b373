#include "stamp_restore.h"

#include "db/db_client.h"
#include "db/deadline.h"
#include "stamp_restore_report.h"
#include "stamp_restore_transaction.h"
#include "platform/timestamp.h"
#include "backupset/backup_reader.h"
#include "backupset/backup_set.h"
#include "status/progress.h"

Status restoreByStamp(const RestoreRun& options, const std::string& appliedAt, const Directory& directory,
                      const ConnectionTarget& target, const TimeZone& zone) {
  stampRestoreReport report;
  report.BackupFinal = joinPath(options.backupDir, finalBackupName);
  report.BackupCandidates = joinPath(options.backupDir, candidateBackupName);
  auto finals = BackupFile::open("final backup", directory, finalBackupName);
  if (!finals) return failure(finals.error());
  auto candidates = BackupFile::open("candidate backup", directory, candidateBackupName);
  if (!candidates) return failure(candidates.error());

  const Deadline deadline = Deadline::after(options.timeout);
  progressConnectingStep(connectionTargetText(target.config));
  auto connection = Connection::open(target, deadline);
  if (!connection) return failure(connection.error());
  report.StartedAt = localTimestampNow();

  const StampRestoreSettings settings{options.apply, appliedAt};
  progressStep(ProgressStep::restore);
  auto outcome = restoreStampedApply(deadline, *connection, *finals, *candidates, settings, zone);
  if (!outcome) return failure(outcome.error());
  report.Mode = options.apply ? "apply" : "dry_run";
  report.Outcome = std::move(*outcome);
  report.CompletedAt = localTimestampNow();
  endProgress();
  return writeStampRestoreReport(report);
}
