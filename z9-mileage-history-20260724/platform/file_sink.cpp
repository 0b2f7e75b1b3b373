#include "platform/file_sink.h"

#include <cerrno>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_error.h"

namespace {

Error alreadyClosed(std::string_view operation, std::string_view path) {
  return Error{std::string(operation) + " " + std::string(path) + ": file already closed"};
}

}  // namespace

Result<std::unique_ptr<FileSink>> FileSink::create(const std::string& path, mode_t mode) {
  return createAt(AT_FDCWD, path, path, mode);
}

Result<std::unique_ptr<FileSink>> FileSink::createAt(int directoryFd, const std::string& name,
                                                     const std::string& path, mode_t mode) {
  // O_NOFOLLOW: a link planted in a shared directory must not redirect (and
  // truncate) another file; the open fails with ELOOP instead.
  const int fd = ::openat(directoryFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return failure(systemError("open", path, errno));
  return std::unique_ptr<FileSink>(new FileSink(fd, path));
}

FileSink::~FileSink() {
  if (fd_ >= 0) ::close(fd_);
}

Status FileSink::write(std::span<const char> data) {
  if (fd_ < 0) return failure(alreadyClosed("write", path_));
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(systemError("write", path_, errno));
    }
    // A write that takes nothing without an error would repeat forever.
    if (n == 0) return failure(Error{"write " + path_ + ": unexpected EOF"});
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Status FileSink::changeMode(mode_t mode) {
  if (fd_ < 0) return failure(alreadyClosed("chmod", path_));
  if (::fchmod(fd_, mode) != 0) return failure(systemError("chmod", path_, errno));
  return {};
}

Status FileSink::sync() {
  if (fd_ < 0) return failure(alreadyClosed("sync", path_));
  while (::fsync(fd_) != 0) {
    if (errno != EINTR) return failure(systemError("sync", path_, errno));
  }
  return {};
}

Status FileSink::close() {
  if (fd_ < 0) return failure(alreadyClosed("close", path_));
  const int fd = fd_;
  fd_ = -1;
  // The descriptor is gone even when close reports an error; never retry it.
  if (::close(fd) != 0) return failure(systemError("close", path_, errno));
  return {};
}
