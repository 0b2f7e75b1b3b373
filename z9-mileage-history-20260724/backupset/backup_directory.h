#pragma once
// The directory the backups are written into and read back from: the running
// user's own, opened once, so that what is checked is what is used.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/paths.h"

// Where the importer writes its backups unless told otherwise, and so where
// the restore reads them unless told otherwise.
inline constexpr std::string_view defaultBackupDir = "/tmp/z9-gps-quarterly-backup-20260728";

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
  //
  // Holds an exclusive lock on the directory for as long as the object
  // lives (lockBackupDirectory), so that two applies never write their sets
  // into one directory at once, nor an apply while a restore reads.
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

// Who holds a backup directory's lock.
enum class DirectoryUser { apply, restore };

// Takes the backup directory's exclusive lock for `user` without waiting,
// for as long as `directory` stays open, and marks it as `user`'s. Refused
// while another holds it, naming the holder where its mark shows, as seen
// by an apply: "backup directory PATH: another apply is writing its backups
// there" or "... a restore is reading the backups there" (by a restore: "an
// apply ...", "another restore ...", followed by "; try again when it has
// ended"). A holder not yet marked is named as either.
[[nodiscard]] Status lockBackupDirectory(const Directory& directory, DirectoryUser user);

// Opens the existing backup directory `path` (cleaned) with the checks
// BackupDirectory::prepare makes and the same refusals, so that backups are
// read back only from a directory no other user could have written into.
// Anything but a directory fails with "open PATH: REASON".
[[nodiscard]] Result<Directory> openOwnBackupDirectory(const std::string& path);
