#pragma once
// Every setting of a restore, parsed once from the command line and
// MYSQL_DSN.

#include <chrono>
#include <string>

struct RestoreOptions {
  std::string backupDir;  // holds the backup set of the apply to undo
  std::string mysqlDsn;   // the command line's, else MYSQL_DSN trimmed
  bool apply = false;     // false: dry run
  std::chrono::nanoseconds timeout{0};  // length of the run deadline
  // Backups without a manifest, restored by their apply's stamp.
  bool withoutManifest = false;
  std::string appliedAt;  // with withoutManifest: the apply's updated_at, when the backups cannot tell
};
