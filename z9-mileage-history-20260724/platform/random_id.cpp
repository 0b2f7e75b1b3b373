/*
 * Draws sixteen bytes from the kernel and spells them as hex text.
 */
#include "platform/random_id.h"

#include <array>
#include <cerrno>
#include <cstddef>

#include <sys/random.h>

#include "platform/system_error.h"

Result<std::string> randomId128() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // A call may deliver fewer bytes than asked, so each round requests only the rest, starting at
    // the first byte not yet filled.
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(Error{"getrandom: " + systemReason(errno)});
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += hex[byte >> 4];
    text += hex[byte & 0x0f];
  }
  return text;
}
