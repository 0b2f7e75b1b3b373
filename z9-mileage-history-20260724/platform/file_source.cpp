/*
 * Opens files read-only and serves their bytes from the current offset, which read advances and
 * rewind resets. A FileSource is built only after the open succeeded, so its methods use the
 * descriptor without checking it.
 */
#include "platform/file_source.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/system_error.h"

Result<std::unique_ptr<FileSource>> FileSource::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(systemError("open", path, errno));
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::unique_ptr<FileSource>(new FileSource(fd, path));
}

Result<std::unique_ptr<FileSource>> FileSource::openAt(int directoryFd, const std::string& name,
                                                       const std::string& path, OpenWait wait) {
  // O_NOFOLLOW covers only the last component of the name. With O_NONBLOCK, opening a FIFO that
  // has no writer returns at once, and the caller can then check the type through status().
  const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (wait == OpenWait::never ? O_NONBLOCK : 0);
  const int fd = ::openat(directoryFd, name.c_str(), flags);
  if (fd < 0) return failure(systemError("open", path, errno));
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::unique_ptr<FileSource>(new FileSource(fd, path));
}

FileSource::~FileSource() { ::close(fd_); }

Result<std::size_t> FileSource::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    // Zero means end of file; a count below the buffer's size is passed on as is.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return failure(systemError("read", path_, errno));
  }
}

Result<struct stat> FileSource::status() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return failure(systemError("stat", path_, errno));
  return info;
}

Status FileSource::rewind() {
  if (::lseek(fd_, 0, SEEK_SET) != 0) return failure(systemError("seek", path_, errno));
  return {};
}
