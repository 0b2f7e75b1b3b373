/*
 * Pushes a whole buffer through write, sleeping in poll whenever the descriptor is full.
 */
#include "platform/write_all.h"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

#include "platform/system_error.h"

int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      // A short write is normal; the loop goes on with what remains.
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    // No timeout: a blocking descriptor would wait just as long.
    pollfd writable{fd, POLLOUT, 0};
    // Any wake-up ends the wait, an error condition included: the next write then reports it
    // through errno.
    while (::poll(&writable, 1, -1) < 0) {
      if (errno != EINTR) return errno;
    }
  }
  return 0;
}

Status writeStdout(std::string_view document) {
  if (const int error = writeAll(STDOUT_FILENO, document); error != 0) {
    return failure(systemError("write", "/dev/stdout", error));
  }
  return {};
}
