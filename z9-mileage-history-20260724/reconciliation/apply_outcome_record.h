#pragma once
// The importer's last word in its backup set: whether the apply committed.

#include "backupset/backup_directory.h"
#include "platform/error.h"

// Records how the apply ended (`applied`, the apply's own result) in the set
// `backups` holds, and returns what the run ends with. A commit is recorded
// as committed; a failure the commit cannot have followed as not
// committed; a lost COMMIT, whose outcome is unknown, leaves no record.
// The apply's own failure passes up unchanged, whether or not its record
// could be written. After a commit, a record that cannot be written fails
// the run with "the apply committed, but recording it in the backup set
// failed: ...", for the operator to know both.
[[nodiscard]] Status recordApplyEnd(const BackupDirectory& backups, const Status& applied);
