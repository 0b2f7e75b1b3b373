#pragma once
// Path names, and directories opened once so that what is checked is what is written into.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/error.h"
#include "platform/file_sink.h"
#include "platform/file_source.h"

// The shortest path with the same meaning, by lexical rules only: repeated
// separators become one, "." elements go, ".." removes the element before
// it (and stays at the front of a relative path), and no separator is left
// at the end. The empty path is ".".
[[nodiscard]] std::string cleanPath(std::string_view path);

// `directory` and `name` with one separator between them, cleaned.
[[nodiscard]] std::string joinPath(std::string_view directory, std::string_view name);

// Creates `path` and every missing parent with `mode` (less the umask). An
// existing directory is used as it is; anything else in its place fails with
// "mkdir PATH: not a directory". Returns the directories it made, outermost
// first, each named by the prefix of `path` it was made as.
[[nodiscard]] Result<std::vector<std::string>> makeDirectories(const std::string& path, mode_t mode);

// An open directory. Files made through it land in the directory that was
// opened even when its name is moved or replaced afterwards, so a check of
// the open directory holds for every file made in it. Closes on destruction.
class Directory {
 public:
  enum class LastLink { follow, refuse };

  // Opens the directory `path`. With LastLink::refuse a symbolic link as
  // the last component fails the open, as anything but a directory does.
  // Fails with "open PATH: REASON".
  [[nodiscard]] static Result<Directory> open(const std::string& path, LastLink link);

  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  // The path it was opened by; names it in errors.
  [[nodiscard]] const std::string& path() const { return path_; }

  // Owner, mode and the rest, of the open directory. Fails with
  // "stat PATH: REASON".
  [[nodiscard]] Result<struct stat> status() const;

  // FileSink::create for `name` inside this directory; errors name the file
  // as this path joined with `name`.
  [[nodiscard]] Result<std::unique_ptr<FileSink>> createFile(std::string_view name, mode_t mode) const;

  // FileSource::openAt for `name` inside this directory, named as createFile
  // names it.
  [[nodiscard]] Result<std::unique_ptr<FileSource>> openFile(std::string_view name,
                                                             OpenWait wait = OpenWait::mayBlock) const;

  // Waits until the directory's entries are on stable storage. Fails with
  // "sync PATH: REASON".
  [[nodiscard]] Status sync() const;

  // Whether the effective user may make files in the directory, as the
  // kernel would decide it now: a read-only mount fails here, before any
  // file is attempted. Fails with "access PATH: REASON".
  [[nodiscard]] Status checkWritable() const;

  // Whether the directory lies on a file system held in memory (tmpfs,
  // ramfs), whose files are gone after a reboot. False when it cannot tell.
  [[nodiscard]] bool onMemoryFileSystem() const;

  // Takes an exclusive advisory lock on the open directory without waiting;
  // false when another open description holds one. The lock lasts as long as
  // this object. Fails with "lock PATH: REASON".
  [[nodiscard]] Result<bool> tryLock() const;

  // Marks this object's lock with `mark`, a small number, so that a locker
  // refused can tell who holds it: a shared lock on byte `mark` of the
  // directory, which lasts as long as this object. Fails with
  // "lock PATH: REASON".
  [[nodiscard]] Status markLock(int mark) const;
  // Whether another open description holds the mark `mark`. Fails with
  // "lock PATH: REASON".
  [[nodiscard]] Result<bool> lockMarked(int mark) const;

  // The entry `name` itself (a link is not followed); empty when there is
  // none. Fails with "stat PATH/NAME: REASON".
  [[nodiscard]] Result<std::optional<struct stat>> entryStatus(std::string_view name) const;

  // Creates the directory `name` inside this one with `mode` (less the
  // umask) and opens it; empty when the name is taken. Fails with
  // "mkdir PATH/NAME: REASON" or "open PATH/NAME: REASON".
  [[nodiscard]] Result<std::optional<Directory>> makeSubdirectory(std::string_view name, mode_t mode) const;

  // Moves the entry `name` into `target` under the same name, replacing
  // nothing there. Fails with "rename PATH/NAME: REASON".
  [[nodiscard]] Status moveEntry(std::string_view name, const Directory& target) const;

  // Removes the empty directory `name` inside this one. Fails with
  // "rmdir PATH/NAME: REASON".
  [[nodiscard]] Status removeSubdirectory(std::string_view name) const;

  // The names of the entries, "." and ".." left out, in no particular
  // order. Fails with "read directory PATH: REASON".
  [[nodiscard]] Result<std::vector<std::string>> entryNames() const;

 private:
  Directory(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_;
  std::string path_;
};

// The call Directory::sync makes, fsync(2) unless replaced: a failing disk
// cannot be staged in a test, a failing call can. Returns the call it
// replaces.
using DirectorySyncCall = int (*)(int fd);
DirectorySyncCall replaceDirectorySync(DirectorySyncCall call);

// The call Directory::moveEntry makes, renameat2(2) unless replaced, for the
// same reason. Returns the call it replaces.
using DirectoryRenameCall = int (*)(int fromFd, const char* from, int toFd, const char* to, unsigned int flags);
DirectoryRenameCall replaceDirectoryRename(DirectoryRenameCall call);
