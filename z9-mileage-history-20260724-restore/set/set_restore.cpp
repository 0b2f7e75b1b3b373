#include "set_restore.h"

#include <fmt/format.h>

#include "set_files.h"
#include "db/db_client.h"
#include "db/deadline.h"
#include "platform/text_quote.h"
#include "platform/timestamp.h"
#include "backupset/backup_manifest.h"
#include "backupset/backup_set.h"
#include "set_restore_report.h"
#include "status/progress.h"
#include "set_restore_transaction.h"

Status restoreFromSet(const RestoreRun& options, const Directory& directory, const ConnectionTarget& target,
                      const TimeZone& zone) {
  progressStep(ProgressStep::setCheck);
  auto files = BackupSetFiles::open(directory);
  if (!files) return failure(files.error());

  setRestoreReport report;
  report.Set = files->manifest();
  report.BackupFinal = joinPath(options.backupDir, finalBackupName);
  report.BackupCandidates = joinPath(options.backupDir, candidateBackupName);

  const Deadline deadline = Deadline::after(options.timeout);
  progressConnectingStep(connectionTargetText(target.config));
  auto connection = Connection::open(target, deadline);
  if (!connection) return failure(connection.error());
  report.StartedAt = localTimestampNow();
  auto server = readManifestServer(deadline, *connection);
  if (!server) return failure(server.error());
  report.Connection = std::move(*server);
  const ManifestServer& setServer = report.Set.server;
  if (report.Connection.database != setServer.database) {
    return failure(fmt::format("the connection's database is {}, the backup set's {}: the set undoes an apply "
                               "to {} on {}:{}",
                               quoteText(report.Connection.database), quoteText(setServer.database),
                               quoteText(setServer.database), setServer.hostname, setServer.port));
  }

  auto outcome = restoreSet(deadline, *connection, *files, options.apply, zone);
  if (!outcome) return failure(outcome.error());
  report.Mode = options.apply ? "apply" : "dry_run";
  report.Outcome = std::move(*outcome);
  report.CompletedAt = localTimestampNow();
  endProgress();
  return writeSetRestoreReport(report);
}
