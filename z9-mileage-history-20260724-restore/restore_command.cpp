#include "restore_command.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

#include "reconciliation/backup.h"
#include "reconciliation/backup_file.h"
#include "db/db_client.h"
#include "db/deadline.h"
#include "db/dsn.h"
#include "platform/error.h"
#include "platform/flag_parser.h"
#include "platform/paths.h"
#include "restore_report.h"
#include "restore_transaction.h"
#include "platform/text_quote.h"
#include "db/time_value.h"
#include "platform/time_zone.h"
#include "platform/timestamp.h"
#include "platform/unicode_text.h"
#include "platform/write_all.h"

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

// The importer's default, so that a restore right after an apply needs no
// directory.
constexpr std::string_view defaultBackupDir = "/tmp/z9-gps-quarterly-backup-20260728";
// The zone the connection reads time values in (forced by the DSN).
constexpr std::string_view databaseZone = "Asia/Shanghai";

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

std::string environmentDsn() {
  const char* value = std::getenv("MYSQL_DSN");
  return value == nullptr ? std::string() : std::string(trimSpace(value));
}

std::string now() { return formatLocalTimestamp(std::time(nullptr)); }

Status run(const Options& options) {
  if (trimSpace(options.mysqlDsn).empty()) return failure("MYSQL_DSN or -mysql-dsn is required");
  auto zone = loadTimeZone(databaseZone);
  if (!zone) return failure(zone.error());
  if (!options.appliedAt.empty() &&
      (options.appliedAt.size() < 19 || !parseServerTime(options.appliedAt, **zone))) {
    return failure("invalid -applied-at " + quoteText(options.appliedAt) +
                   ": want YYYY-MM-DD hh:mm:ss");
  }
  auto target = connectionTarget(options.mysqlDsn);
  if (!target) return failure(target.error());

  restoreReport report;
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
  report.StartedAt = now();

  const RestoreSettings settings{options.apply, options.appliedAt};
  auto outcome = restoreApply(deadline, *connection, *finals, *candidates, settings, **zone);
  if (!outcome) return failure(outcome.error());
  report.Mode = options.apply ? "apply" : "dry_run";
  report.Outcome = std::move(*outcome);
  report.CompletedAt = now();
  return writeRestoreReport(report, STDOUT_FILENO);
}

// A failure here has nowhere left to be reported.
void writeStderr(std::string_view text) { (void)writeAll(STDERR_FILENO, text); }

}  // namespace

int restoreMain(int argc, char** argv) {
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

  if (auto outcome = run(options); !outcome) {
    writeStderr(outcome.error().text + "\n");
    return 1;
  }
  return 0;
}
