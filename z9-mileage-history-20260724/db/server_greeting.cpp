#include "db/server_greeting.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

using Clock = Deadline::Clock;

constexpr unsigned char handshakeProtocol = 10;
constexpr unsigned char errorPacket = 0xff;
// A handshake packet is about a hundred bytes; anything much larger is not one.
constexpr std::size_t greetingLimit = 64 * 1024;
constexpr std::string_view readingGreeting = "handshake: reading initial communication packet";

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&&) = delete;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// The end of the connect timeout, or of the run when that comes first.
struct Bound {
  Clock::time_point until;
  bool isDeadline = false;
};

enum class Waited { ready, timedOut, deadlinePassed };

Waited waitFor(int fd, short events, const Bound& bound) {
  for (;;) {
    const auto now = Clock::now();
    if (now >= bound.until) return bound.isDeadline ? Waited::deadlinePassed : Waited::timedOut;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(bound.until - now).count();
    pollfd descriptor{fd, events, 0};
    const int polled =
        ::poll(&descriptor, 1, static_cast<int>(std::min<std::int64_t>(wait, INT_MAX)));
    if (polled > 0) return Waited::ready;
    if (polled < 0 && errno != EINTR) return Waited::ready;  // the next call reports it
  }
}

// Connects a non-blocking socket. Returns 0, or the errno of the failure.
int connectSocket(int fd, const sockaddr* address, socklen_t length, const Bound& bound,
                  Waited& waited) {
  waited = Waited::ready;
  if (::connect(fd, address, length) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  waited = waitFor(fd, POLLOUT, bound);
  if (waited != Waited::ready) return ETIMEDOUT;
  int error = 0;
  socklen_t size = sizeof(error);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

Result<Descriptor> connectTcp(const ServerAddress& address, const Bound& bound) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  if (const int code = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found);
      code != 0) {
    return failure(fmt::format("Unknown server host '{}' ({})", address.host, code));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  int lastError = ECONNREFUSED;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    Descriptor socket(::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                               entry->ai_protocol));
    if (socket.get() < 0) {
      lastError = errno;
      continue;
    }
    Waited waited = Waited::ready;
    lastError = connectSocket(socket.get(), entry->ai_addr, entry->ai_addrlen, bound, waited);
    if (waited == Waited::deadlinePassed) return failure(std::string(deadlineExceededText));
    if (lastError == 0) return socket;
    if (waited == Waited::timedOut) break;
  }
  return failure(fmt::format("Can't connect to server on '{}' ({})", address.host, lastError));
}

Result<Descriptor> connectUnix(const ServerAddress& address, const Bound& bound) {
  const auto refused = [&](int error) {
    return failure(fmt::format("Can't connect to local server through socket '{}' ({})",
                               address.socket, error));
  };
  sockaddr_un target{};
  target.sun_family = AF_UNIX;
  if (address.socket.size() >= sizeof(target.sun_path)) return refused(ENAMETOOLONG);
  std::memcpy(target.sun_path, address.socket.data(), address.socket.size());
  Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return refused(errno);
  Waited waited = Waited::ready;
  const int error = connectSocket(socket.get(), reinterpret_cast<const sockaddr*>(&target),
                                  sizeof(target), bound, waited);
  if (waited == Waited::deadlinePassed) return failure(std::string(deadlineExceededText));
  if (error != 0) return refused(error);
  return socket;
}

// Reads exactly `size` bytes.
Status readFully(int fd, unsigned char* into, std::size_t size, const Bound& bound) {
  const auto lost = [](int error) {
    return failure(
        fmt::format("Lost connection to server at '{}', system error: {}", readingGreeting, error));
  };
  while (size > 0) {
    const ssize_t got = ::recv(fd, into, size, 0);
    if (got > 0) {
      into += got;
      size -= static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) return lost(0);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return lost(errno);
    switch (waitFor(fd, POLLIN, bound)) {
      case Waited::ready:
        break;
      case Waited::timedOut:
        return lost(ETIMEDOUT);
      case Waited::deadlinePassed:
        return failure(std::string(deadlineExceededText));
    }
  }
  return {};
}

}  // namespace

Result<std::uint32_t> handshakeCapabilities(std::span<const unsigned char> payload) {
  const auto malformed = [] { return failure("Malformed packet"); };
  if (payload.empty()) return malformed();
  if (payload[0] == errorPacket) {
    if (payload.size() < 3) return malformed();
    const unsigned code = payload[1] | (payload[2] << 8);
    std::string_view rest(reinterpret_cast<const char*>(payload.data()) + 3, payload.size() - 3);
    if (rest.size() >= 6 && rest.front() == '#') {
      return failure(fmt::format("Error {} ({}): {}", code, rest.substr(1, 5), rest.substr(6)));
    }
    return failure(fmt::format("Error {}: {}", code, rest));
  }
  if (payload[0] != handshakeProtocol) return malformed();
  // Server version up to its NUL, then thread id (4), scramble part (8),
  // filler (1), lower capability flags (2), character set (1), status (2)
  // and upper capability flags (2).
  const auto versionEnd = std::find(payload.begin() + 1, payload.end(), 0);
  if (versionEnd == payload.end()) return malformed();
  const std::size_t lower = static_cast<std::size_t>(versionEnd - payload.begin()) + 1 + 4 + 8 + 1;
  if (payload.size() < lower + 2) return malformed();
  std::uint32_t flags = payload[lower] | (payload[lower + 1] << 8);
  const std::size_t upper = lower + 2 + 1 + 2;
  if (payload.size() >= upper + 2) {
    flags |= static_cast<std::uint32_t>(payload[upper] | (payload[upper + 1] << 8)) << 16;
  }
  return flags;
}

Result<std::uint32_t> readServerCapabilities(const ServerAddress& address,
                                             std::chrono::nanoseconds connectTimeout,
                                             const Deadline& deadline) {
  if (deadline.expired()) return failure(std::string(deadlineExceededText));
  Bound bound{deadline.at(), true};
  if (connectTimeout > std::chrono::nanoseconds::zero() && connectTimeout < deadline.remaining()) {
    bound = Bound{Clock::now() + connectTimeout, false};
  }
  auto socket = address.socket.empty() ? connectTcp(address, bound) : connectUnix(address, bound);
  if (!socket) return failure(socket.error());

  unsigned char header[4];
  if (auto read = readFully(socket->get(), header, sizeof(header), bound); !read) {
    return failure(read.error());
  }
  const std::size_t length = header[0] | (header[1] << 8) | (header[2] << 16);
  if (length > greetingLimit) return failure("Malformed packet");
  std::vector<unsigned char> payload(length);
  if (auto read = readFully(socket->get(), payload.data(), payload.size(), bound); !read) {
    return failure(read.error());
  }
  return handshakeCapabilities(payload);
}
