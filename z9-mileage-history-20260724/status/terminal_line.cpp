#include "status/terminal_line.h"

#include <cerrno>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Carriage return, then "erase to the end of the line".
constexpr std::string_view eraseLine = "\r\x1b[K";

}  // namespace

std::size_t TerminalLine::width() const {
  winsize size{};
  if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

bool TerminalLine::writeAll(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void TerminalLine::show(std::string_view text) {
  if (failed_ || (shown_ != 0 && text == drawn_)) return;
  // A background job that writes to its terminal may be stopped for it, and
  // its line would land in the middle of the foreground's output.
  const pid_t foreground = ::tcgetpgrp(fd_);
  if (foreground >= 0 && foreground != ::getpgrp()) return;
  std::string bytes;
  bytes.reserve(text.size() + 4);
  bytes.append("\r").append(text).append("\x1b[K");
  shown_ = 1;
  if (!writeAll(bytes)) {
    failed_ = true;
    return;
  }
  drawn_.assign(text);
}

void TerminalLine::erase() {
  if (shown_ == 0) return;
  shown_ = 0;
  drawn_.clear();
  if (!failed_ && !writeAll(eraseLine)) failed_ = true;
}

void TerminalLine::keep() {
  if (shown_ == 0) return;
  shown_ = 0;
  drawn_.clear();
  if (!failed_ && !writeAll("\n")) failed_ = true;
}

void TerminalLine::eraseFromSignal() const {
  if (shown_ == 0) return;
  const int saved = errno;
  (void)writeAll(eraseLine);
  errno = saved;
}
