#include "restore_command.h"

#include <string>

#include "db/db_client.h"
#include "db/deadline.h"
#include "db/dsn.h"
#include "db/time_value.h"
#include "platform/error.h"
#include "platform/flag_parser.h"
#include "platform/paths.h"
#include "platform/text_quote.h"
#include "platform/time_zone.h"
#include "platform/timestamp.h"
#include "platform/unicode_text.h"
#include "program_shell.h"
#include "reconciliation/backup_directory.h"
#include "reconciliation/backup_reader.h"
#include "reconciliation/backup_writer.h"
#include "legacy_restore_report.h"
#include "legacy_restore_transaction.h"

namespace {

using namespace std::chrono_literals;

// Every setting of a restore, parsed once from the command line and MYSQL_DSN.
struct Options {
  std::string backupDir;  // holds the two backups of the apply to undo
  std::string mysqlDsn;   // the command line's, else MYSQL_DSN trimmed
  bool apply = false;     // false: dry run
  std::chrono::nanoseconds timeout{0};  // length of the run deadline
  std::string appliedAt;  // the apply's updated_at, when the backups cannot tell
};


void defineFlags(FlagSet& flags, Options& options) {
  flags.addString("backup-dir", &options.backupDir, std::string(defaultBackupDir),
                  "backup directory of the apply to restore");
  // The help must never show what MYSQL_DSN holds: it carries a password.
  flags.addString("mysql-dsn", &options.mysqlDsn, "", "MySQL DSN");
  flags.addBool("apply", &options.apply, false, "restore; default is dry-run");
  flags.addDuration("timeout", &options.timeout, 30min, "overall timeout");
  flags.addString("applied-at", &options.appliedAt, "",
                  "updated_at of the apply to restore (YYYY-MM-DD hh:mm:ss); needed only when "
                  "the backups name no row and several applies qualify");
}

Status run(const Options& options) {
  if (trimSpace(options.mysqlDsn).empty()) return failure("MYSQL_DSN or -mysql-dsn is required");
  // The zone the connection reads time values in.
  auto zone = loadDatabaseZone();
  if (!zone) return failure(zone.error());
  if (!options.appliedAt.empty() &&
      (options.appliedAt.size() < 19 || !parseServerTime(options.appliedAt, **zone))) {
    return failure("invalid -applied-at " + quoteText(options.appliedAt) +
                   ": want YYYY-MM-DD hh:mm:ss");
  }
  auto target = connectionTarget(options.mysqlDsn, *zone);
  if (!target) return failure(target.error());

  stampRestoreReport report;
  report.BackupFinal = joinPath(options.backupDir, finalBackupName);
  report.BackupCandidates = joinPath(options.backupDir, candidateBackupName);
  // Read back only from a directory that no other user could have written
  // into: the backups decide what the restore writes.
  auto directory = openOwnBackupDirectory(options.backupDir);
  if (!directory) return failure(directory.error());
  auto finals = BackupFile::open("final backup", *directory, finalBackupName);
  if (!finals) return failure(finals.error());
  auto candidates = BackupFile::open("candidate backup", *directory, candidateBackupName);
  if (!candidates) return failure(candidates.error());

  const Deadline deadline = Deadline::after(options.timeout);
  auto connection = Connection::open(*target, deadline);
  if (!connection) return failure(connection.error());
  report.StartedAt = localTimestampNow();

  const StampRestoreSettings settings{options.apply, options.appliedAt};
  auto outcome = restoreByStamp(deadline, *connection, *finals, *candidates, settings, **zone);
  if (!outcome) return failure(outcome.error());
  report.Mode = options.apply ? "apply" : "dry_run";
  report.Outcome = std::move(*outcome);
  report.CompletedAt = localTimestampNow();
  return writeStampRestoreReport(report);
}

}  // namespace

int restoreMain(int argc, char** argv) {
  Options options;
  const auto defineOptions = [&options](FlagSet& flags) {
    defineFlags(flags, options);
    options.mysqlDsn = environmentDsn();
  };
  return runProgram(argc, argv, defineOptions, [&options] { return run(options); });
}
