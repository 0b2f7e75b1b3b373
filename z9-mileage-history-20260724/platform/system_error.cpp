#include "platform/system_error.h"

#include <cstring>

#include <fmt/format.h>

std::string systemReason(int errnum) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  std::string reason = ::strerror_r(errnum, buffer, sizeof buffer);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
}

Error systemError(std::string_view operation, std::string_view path, int errnum) {
  return Error{fmt::format("{} {}: {}", operation, path, systemReason(errnum))};
}
