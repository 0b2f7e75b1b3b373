#pragma once
// Gzip CSV copies of every existing row the apply may change, written before
// the apply begins so an operator can restore them.

#include <string>
#include <string_view>
#include <vector>

#include "db/db_client.h"
#include "db/deadline.h"
#include "platform/error.h"
#include "platform/paths.h"

// Where the importer writes its backups unless told otherwise, and so where
// the restore reads them unless told otherwise.
inline constexpr std::string_view defaultBackupDir = "/tmp/z9-gps-quarterly-backup-20260728";

inline constexpr std::string_view finalBackupName = "vehicle_daily_mileage_before.csv.gz";
inline constexpr std::string_view candidateBackupName = "vehicle_daily_mileage_source_before.csv.gz";

// Every column of the final rows of the staged keys.
extern const std::string_view finalBackupQuery;
// Every column of the candidate rows of the staged keys.
extern const std::string_view candidateBackupQuery;

// The directory that receives the backups, opened once and checked to be the
// running user's own. The default lies under /tmp, where any user could have
// made it first; the files are made through the open directory, so the one
// checked is the one written into.
class BackupDirectory {
 public:
  // Refuses a symbolic link in the directory's place, then creates the
  // directory with every missing parent (mode 0700 less the umask) and opens
  // it. An existing directory must be owned by the effective user and not
  // writable by group or others. Refusals read "backup directory PATH:
  // is a symbolic link", "... is not owned by the running user" and "... is
  // writable by group or others", PATH being `path` cleaned; anything but a
  // directory in its place fails with "mkdir PATH: not a directory".
  [[nodiscard]] static Result<BackupDirectory> prepare(const std::string& path);

  [[nodiscard]] const Directory& directory() const { return directory_; }

  // Makes the names of the files made in it durable: syncs the directory,
  // then every directory prepare made and the directory it was made in,
  // innermost first. Fails with "sync DIR: REASON" (or "open DIR: REASON").
  [[nodiscard]] Status sync() const;

 private:
  BackupDirectory(Directory directory, std::vector<std::string> made)
      : directory_(std::move(directory)), made_(std::move(made)) {}

  Directory directory_;
  std::vector<std::string> made_;  // outermost first, as makeDirectories named them
};

// Opens the existing backup directory `path` (cleaned) with the checks
// BackupDirectory::prepare makes and the same refusals, so that backups are
// read back only from a directory no other user could have written into.
// Anything but a directory fails with "open PATH: REASON".
[[nodiscard]] Result<Directory> openOwnBackupDirectory(const std::string& path);

// Runs `query` (no parameters) and writes its columns and rows to the file
// `fileName` in `directory` as one gzip member of CSV text, created with
// mode 0600 or truncated. A symbolic link in the file's place is refused.
// Errors name the file as the directory's path joined with `fileName`. Rows
// stream from the server to the file; the file is synced before success.
//
// The first record holds the column names as the connection gives them
// ("alias.name" under columnsWithAlias); each row follows as one record of
// the texts backup_values.h defines. The connection must read time values,
// as every connection opened from a normalized DSN does.
//
// Failures pass up unchanged. When the query fails, no file is created or
// changed. After the file is opened, a failure leaves it in place, unsynced:
// the buffered text is still flushed and the gzip member closed, so a failure
// while reading rows normally leaves a complete member holding the records
// written so far. The file is closed before the result, on every way out.
[[nodiscard]] Status backupQuery(const Deadline& deadline, Connection& connection, const Directory& directory,
                                 std::string_view fileName, std::string_view query);
