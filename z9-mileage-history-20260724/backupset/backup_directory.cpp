#include "backupset/backup_directory.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owner-only: the rows may be personal data, and the default backup
// directory is under /tmp.
constexpr mode_t backupDirectoryMode = 0700;

Error refused(std::string_view path, std::string_view reason) {
  return Error{fmt::format("backup directory {}: {}", path, reason)};
}

// The byte of the directory each user's lock is marked on.
int lockMark(DirectoryUser user) { return user == DirectoryUser::apply ? 0 : 1; }

bool isSymbolicLink(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The directory `path` was made in, by the same lexical rules as cleanPath.
std::string parentOf(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const std::size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : cleanPath(path.substr(0, slash));
}

}  // namespace

Result<BackupDirectory> BackupDirectory::prepare(const std::string& path) {
  // Checked and opened by its cleaned name, the one the report gives the
  // files under; a trailing separator would make the open follow a link.
  const std::string name = cleanPath(path);
  if (isSymbolicLink(name)) return failure(refused(name, "is a symbolic link"));
  auto made = makeDirectories(path, backupDirectoryMode);
  if (!made) return failure(made.error());
  auto directory = openOwnBackupDirectory(name);
  if (!directory) return failure(directory.error());
  if (auto locked = lockBackupDirectory(*directory, DirectoryUser::apply); !locked) return failure(locked.error());
  return BackupDirectory(std::move(*directory), std::move(*made));
}

Status lockBackupDirectory(const Directory& directory, DirectoryUser user) {
  auto locked = directory.tryLock();
  if (!locked) return failure(locked.error());
  if (*locked) return directory.markLock(lockMark(user));
  auto apply = directory.lockMarked(lockMark(DirectoryUser::apply));
  if (!apply) return failure(apply.error());
  auto restore = directory.lockMarked(lockMark(DirectoryUser::restore));
  if (!restore) return failure(restore.error());
  const auto who = [user](DirectoryUser holder) {
    return std::string(holder == user ? "another " : holder == DirectoryUser::apply ? "an " : "a ");
  };
  std::string holder = *apply     ? who(DirectoryUser::apply) + "apply is writing its backups there"
                       : *restore ? who(DirectoryUser::restore) + "restore is reading the backups there"
                                  : who(DirectoryUser::apply) + "apply is writing its backups there, or " +
                                        who(DirectoryUser::restore) + "restore is reading them";
  if (user == DirectoryUser::restore) holder += "; try again when it has ended";
  return failure(refused(directory.path(), holder));
}

Result<Directory> openOwnBackupDirectory(const std::string& path) {
  const std::string name = cleanPath(path);
  auto directory = Directory::open(name, Directory::LastLink::refuse);
  if (!directory) {
    if (isSymbolicLink(name)) return failure(refused(name, "is a symbolic link"));
    return failure(directory.error());
  }
  auto info = directory->status();
  if (!info) return failure(info.error());
  if (info->st_uid != ::geteuid()) return failure(refused(name, "is not owned by the running user"));
  if ((info->st_mode & (S_IWGRP | S_IWOTH)) != 0) return failure(refused(name, "is writable by group or others"));
  return directory;
}

Status BackupDirectory::sync() const {
  if (auto synced = directory_.sync(); !synced) return synced;
  std::vector<std::string> done = {directory_.path()};
  const auto syncByName = [&done](const std::string& name) -> Status {
    if (std::find(done.begin(), done.end(), name) != done.end()) return {};
    done.push_back(name);
    // Only the backup directory itself is held to the checks; a link above
    // it leads to the directory whose entries need syncing.
    auto directory = Directory::open(name, Directory::LastLink::follow);
    if (!directory) return failure(directory.error());
    return directory->sync();
  };
  for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
    if (auto synced = syncByName(cleanPath(*made)); !synced) return synced;
    if (auto synced = syncByName(parentOf(*made)); !synced) return synced;
  }
  return {};
}
