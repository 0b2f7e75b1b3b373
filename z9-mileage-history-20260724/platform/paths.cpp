/*
 * Cleans and joins path names by text alone, creates directory chains, and wraps an open directory
 * descriptor. Directory's methods work relative to that descriptor, while the stored path serves
 * to name things in errors. Locks taken through an object hang on its descriptor and go when it is
 * closed. The sync and rename calls go through replaceable function pointers shared by the whole
 * process.
 */
#include "platform/paths.h"

#include <cerrno>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/vfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_error.h"

// Collects the elements that survive and rebuilds the path from them: "a/../../b//c/." gives
// "../b/c", and "/../x" gives "/x". Links are not consulted, so "link/.." becomes "." wherever the
// link leads.
std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> kept;
  std::size_t leadingParents = 0;  // ".." a relative path cannot resolve
  // `at` may equal the size, which yields one empty last element for a path ending in a separator;
  // the next step goes past the size and ends the loop.
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(at, end - at);
    at = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // `kept` never holds "..", so the element popped is always a real name. At the root there is
      // nothing above, and ".." is dropped.
      if (!kept.empty()) {
        kept.pop_back();
      } else if (!rooted) {
        ++leadingParents;
      }
      continue;
    }
    kept.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < leadingParents; ++i) out += out.empty() || out == "/" ? ".." : "/..";
  for (const std::string_view element : kept) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += element;
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::string_view directory, std::string_view name) {
  // Without this case the separator added below would turn a relative name into a rooted one. An
  // absolute `name` does not replace the directory: "/a" and "/b" give "/a/b".
  if (directory.empty()) return cleanPath(name);
  std::string joined(directory);
  joined += '/';
  joined += name;
  return cleanPath(joined);
}

namespace {

// Recurses to the parent before making `path`, so `made` fills outermost first. Directories
// already made stay in place when a later one fails.
Status makeDirectoriesInto(const std::string& path, mode_t mode, std::vector<std::string>& made) {
  struct stat info {};
  // stat follows links, so a link to a directory is accepted. Any failure here just leads on to
  // mkdir, which gives the reason to report.
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return failure(systemError("mkdir", path, ENOTDIR));
  }
  // Parents first; a trailing separator names the same directory.
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  // For "a/b//" the search starts at "b" and finds the parent "a". A separator at index 0 is the
  // root, which ends the recursion.
  const std::size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    if (auto parent = makeDirectoriesInto(path.substr(0, slash), mode, made); !parent) return parent;
  }
  if (::mkdir(path.c_str(), mode) == 0) {
    made.push_back(path);
    return {};
  }
  // Saved because the lstat below may overwrite errno, and the reason to report is mkdir's.
  const int error = errno;
  // Someone may have made it in between; a directory is all we need.
  if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return failure(systemError("mkdir", path, error));
}

// Plain globals without synchronization: replace them only while no other thread uses them.
DirectorySyncCall directorySync = ::fsync;
DirectoryRenameCall directoryRename = ::renameat2;

}  // namespace

Result<std::vector<std::string>> makeDirectories(const std::string& path, mode_t mode) {
  std::vector<std::string> made;
  if (auto done = makeDirectoriesInto(path, mode, made); !done) return failure(done.error());
  return made;
}

// Returning the previous call lets the caller put it back afterwards.
DirectorySyncCall replaceDirectorySync(DirectorySyncCall call) { return std::exchange(directorySync, call); }

DirectoryRenameCall replaceDirectoryRename(DirectoryRenameCall call) { return std::exchange(directoryRename, call); }

Result<Directory> Directory::open(const std::string& path, LastLink link) {
  // O_CLOEXEC keeps the descriptor, and with it any lock, from passing to a program started by
  // exec.
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (link == LastLink::refuse) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return failure(systemError("open", path, errno));
  return Directory(fd, path);
}

// -1 marks an object without a descriptor, which the destructor leaves alone, so each descriptor
// has one owner.
Directory::Directory(Directory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  // Without this test, assigning an object to itself would close the descriptor it goes on to
  // keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Directory::~Directory() {
  if (fd_ >= 0) ::close(fd_);
}

Result<struct stat> Directory::status() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return failure(systemError("stat", path_, errno));
  return info;
}

Result<std::unique_ptr<FileSink>> Directory::createFile(std::string_view name, mode_t mode) const {
  return FileSink::createAt(fd_, std::string(name), joinPath(path_, name), mode);
}

Result<std::unique_ptr<FileSource>> Directory::openFile(std::string_view name, OpenWait wait) const {
  return FileSource::openAt(fd_, std::string(name), joinPath(path_, name), wait);
}

Status Directory::sync() const {
  // An interrupted call is made again; any other error ends the wait.
  while (directorySync(fd_) != 0) {
    if (errno != EINTR) return failure(systemError("sync", path_, errno));
  }
  return {};
}

// flock locks belong to the open description, so two Directory objects that opened the same
// directory separately exclude each other even within one process.
Result<bool> Directory::tryLock() const {
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return failure(systemError("lock", path_, errno));
  }
  return true;
}

Status Directory::markLock(int mark) const {
  // Zeroed throughout because open-file-description locks require l_pid to be 0.
  struct flock range {};
  // A shared lock needs only the read access the directory was opened with, and several holders
  // can set the same mark.
  range.l_type = F_RDLCK;
  range.l_whence = SEEK_SET;
  range.l_start = mark;
  range.l_len = 1;
  // Open-file-description locks: they belong to this descriptor, like the
  // flock above, not to the process.
  while (::fcntl(fd_, F_OFD_SETLK, &range) != 0) {
    if (errno != EINTR) return failure(systemError("lock", path_, errno));
  }
  return {};
}

Result<bool> Directory::lockMarked(int mark) const {
  struct flock range {};
  // Asks whether an exclusive lock would be blocked, since a shared one would not conflict with
  // the shared mark. Nothing is locked: the kernel sets the type to F_UNLCK when the byte is free
  // and otherwise describes the lock in the way. This object's own mark does not count.
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = mark;
  range.l_len = 1;
  while (::fcntl(fd_, F_OFD_GETLK, &range) != 0) {
    if (errno != EINTR) return failure(systemError("lock", path_, errno));
  }
  return range.l_type != F_UNLCK;
}

Result<std::optional<struct stat>> Directory::entryStatus(std::string_view name) const {
  struct stat info {};
  // The system call needs a terminated string, which a string_view does not promise.
  const std::string entry(name);
  if (::fstatat(fd_, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<struct stat>();
    return failure(systemError("stat", joinPath(path_, name), errno));
  }
  return std::optional<struct stat>(info);
}

Result<std::optional<Directory>> Directory::makeSubdirectory(std::string_view name, mode_t mode) const {
  const std::string entry(name);
  const std::string path = joinPath(path_, name);
  if (::mkdirat(fd_, entry.c_str(), mode) != 0) {
    // Any entry of that name counts as taken, be it a file, a link or a directory.
    if (errno == EEXIST) return std::optional<Directory>();
    return failure(systemError("mkdir", path, errno));
  }
  // O_NOFOLLOW makes the open fail if a link has taken the new directory's place since mkdirat.
  // The directory is not removed when this open fails.
  const int fd = ::openat(fd_, entry.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return failure(systemError("open", path, errno));
  return std::optional<Directory>(Directory(fd, path));
}

Status Directory::moveEntry(std::string_view name, const Directory& target) const {
  const std::string entry(name);
  // RENAME_NOREPLACE: a file already in the target is never overwritten.
  if (directoryRename(fd_, entry.c_str(), target.fd_, entry.c_str(), RENAME_NOREPLACE) != 0) {
    return failure(systemError("rename", joinPath(path_, name), errno));
  }
  return {};
}

Status Directory::removeSubdirectory(std::string_view name) const {
  const std::string entry(name);
  // With AT_REMOVEDIR unlinkat acts as rmdir, so a directory with entries is refused.
  if (::unlinkat(fd_, entry.c_str(), AT_REMOVEDIR) != 0) {
    return failure(systemError("rmdir", joinPath(path_, name), errno));
  }
  return {};
}

Result<std::vector<std::string>> Directory::entryNames() const {
  // A descriptor of its own: reading moves the position of the one it reads.
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failure(systemError("read directory", path_, errno));
  // On success the stream owns the descriptor and closedir closes it; on failure it must be closed
  // here.
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    const int error = errno;
    ::close(fd);
    return failure(systemError("read directory", path_, error));
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared again before each further read because the loop body may change it.
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  // Read before closedir, which may set errno itself.
  const int error = errno;
  ::closedir(stream);
  if (error != 0) return failure(systemError("read directory", path_, error));
  return names;
}

Status Directory::checkWritable() const {
  // AT_EACCESS checks with the effective user and group, not the real ones that faccessat uses by
  // default.
  if (::faccessat(fd_, ".", W_OK, AT_EACCESS) != 0) return failure(systemError("access", path_, errno));
  return {};
}

bool Directory::onMemoryFileSystem() const {
  // The magic numbers of linux/magic.h.
  constexpr unsigned long tmpfsMagic = 0x01021994;
  constexpr unsigned long ramfsMagic = 0x858458f6;
  struct statfs info {};
  if (::fstatfs(fd_, &info) != 0) return false;
  // The ramfs number has its 32nd bit set, so a signed 32-bit field would hold it as a negative
  // number; the comparison is made unsigned.
  const auto type = static_cast<unsigned long>(info.f_type);
  return type == tmpfsMagic || type == ramfsMagic;
}
