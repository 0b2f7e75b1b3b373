#include "restore_command.h"

#include <string>

#include <fmt/format.h>

#include "set_files.h"
#include "db/connection_flags.h"
#include "db/dsn.h"
#include "facts/input_date.h"
#include "stamp_restore.h"
#include "platform/error.h"
#include "platform/flag_parser.h"
#include "platform/text_quote.h"
#include "platform/time_zone.h"
#include "program_shell.h"
#include "backupset/backup_directory.h"
#include "backupset/backup_set.h"
#include "restore_options.h"
#include "set_restore.h"
#include "status/progress.h"

namespace {

void defineFlags(FlagSet& flags, RestoreOptions& options) {
  flags.addString("backup-dir", &options.backupDir, std::string(defaultBackupDir),
                  "backup directory of the apply to restore");
  defineConnectionFlags(flags, options.mysqlDsn, options.timeout);
  flags.addBool("apply", &options.apply, false, "restore; default is dry-run");
  flags.addBool("without-manifest", &options.withoutManifest, false,
                "restore backups written without a manifest (before backup sets) by their apply's "
                "updated_at stamp. Limits: two applies within one second share a stamp; a failed "
                "apply's backups, or an older apply's under a newer one, can undo or delete rows of "
                "another apply; cut, damaged or mixed files go unseen");
  flags.addString("applied-at", &options.appliedAt, "",
                  "with -without-manifest: updated_at of the apply to restore (YYYY-MM-DD "
                  "hh:mm:ss), when the backups name no row and several applies qualify");
}

bool allDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "YYYY-MM-DD hh:mm:ss[.f...]" naming a real day and a time of it: 34:00:00
// or February 30 is no stamp of any row.
bool isCalendarTime(std::string_view text) {
  if (text.size() < 19 || text[10] != ' ' || text[13] != ':' || text[16] != ':') return false;
  if (!isValidInputDate(text.substr(0, 10))) return false;
  const auto number = [&](std::size_t at) {
    const std::string_view digits = text.substr(at, 2);
    return allDigits(digits) ? (digits[0] - '0') * 10 + (digits[1] - '0') : 99;
  };
  if (number(11) > 23 || number(14) > 59 || number(17) > 59) return false;
  if (text.size() == 19) return true;
  const std::string_view fraction = text.substr(20);
  return text[19] == '.' && fraction.size() <= 6 && allDigits(fraction);
}

Status restore(const RestoreOptions& options) {
  if (auto given = requireDsn(options.mysqlDsn); !given) return failure(given.error());
  if (!options.appliedAt.empty() && !options.withoutManifest) {
    return failure("-applied-at is accepted only with -without-manifest: a backup set names its apply");
  }
  // The zone the connection reads time values in.
  auto zone = loadDatabaseZone();
  if (!zone) return failure(zone.error());
  if (!options.appliedAt.empty() && !isCalendarTime(options.appliedAt)) {
    return failure("invalid -applied-at " + quoteText(options.appliedAt) + ": want YYYY-MM-DD hh:mm:ss");
  }
  auto target = connectionTarget(options.mysqlDsn, *zone);
  if (!target) return failure(target.error());
  // On a terminal the waits for the server wake up in time to redraw the
  // status line.
  target->waitBound = progressPollTimeout;

  // Read back only from a directory that no other user could have written
  // into: the backups decide what the restore writes.
  auto directory = openOwnBackupDirectory(options.backupDir);
  if (!directory) return failure(directory.error());
  // An apply holds this lock while it moves an earlier set aside and writes
  // its own, and until it ends.
  if (auto locked = lockBackupDirectory(*directory, DirectoryUser::restore); !locked) return failure(locked.error());
  const RestoreRun restore{options.backupDir, options.apply, options.timeout};
  if (!options.withoutManifest) return restoreFromSet(restore, *directory, *target, **zone);

  auto manifest = holdsManifest(*directory);
  if (!manifest) return failure(manifest.error());
  if (*manifest) {
    return failure(fmt::format("-without-manifest: {} holds a backup set ({}), which names its apply; "
                               "restore it without -without-manifest",
                               directory->path(), manifestName));
  }
  return restoreByStamp(restore, options.appliedAt, *directory, *target, **zone);
}

}  // namespace

int restoreMain(int argc, char** argv) {
  RestoreOptions options;
  const auto defineOptions = [&options](FlagSet& flags) {
    defineFlags(flags, options);
    options.mysqlDsn = environmentDsn();
  };
  return runProgram(argc, argv, defineOptions, [&options] { return namingTheStep(restore(options)); });
}
