#pragma once
// A TCP relay on the loopback interface between the tool and the test
// server. It passes every byte unchanged, except around one COMMIT of the
// client (a COM_QUERY whose text is COMMIT): it holds the server's reply to
// it back, or cuts both sides of the connection while the COMMIT is
// outstanding. It reads the client's packets in the clear, so the DSN it
// serves must use plain TCP without TLS or compression.
//
// The relay stops by itself two minutes after it started, and when it is
// destroyed; either way every connection through it is closed.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace faults {

class CommitRelay {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Fault {
    // The COMMIT goes to the server; its reply reaches the client only once
    // `hold` has passed since the relay accepted its first connection.
    holdReply,
    // The COMMIT is dropped and both sides are cut: the server never sees
    // it and rolls the transaction back.
    cutBeforeServer,
    // The COMMIT goes to the server, whose reply is dropped, and both sides
    // are cut: the server has committed, the client never learns it.
    cutAfterReply,
  };

  // Relays to the tcp address of `upstreamDsn` and does `fault` to the
  // `nth` COMMIT (counted from 1 over every connection).
  CommitRelay(std::string upstreamDsn, int nth, Fault fault, std::chrono::milliseconds hold = {})
      : upstreamDsn_(std::move(upstreamDsn)), nth_(nth), fault_(fault), hold_(hold) {
    const auto open = upstreamDsn_.find("tcp(");
    const auto close = upstreamDsn_.find(')', open);
    const auto colon = upstreamDsn_.rfind(':', close);
    if (open == std::string::npos || close == std::string::npos || colon == std::string::npos || colon < open) {
      ADD_FAILURE() << "no tcp(host:port) in " << upstreamDsn_;
      return;
    }
    addressAt_ = open + 4;
    addressEnd_ = close;
    upstream_.sin_family = AF_INET;
    upstream_.sin_port = htons(static_cast<std::uint16_t>(std::stoi(upstreamDsn_.substr(colon + 1, close - colon - 1))));
    if (::inet_pton(AF_INET, upstreamDsn_.substr(addressAt_, colon - addressAt_).c_str(), &upstream_.sin_addr) != 1) {
      ADD_FAILURE() << "the relay takes an IPv4 address: " << upstreamDsn_;
      return;
    }

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof local;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&local), size) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
      ADD_FAILURE() << "cannot listen on the loopback interface";
      return;
    }
    port_ = ntohs(local.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~CommitRelay() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& pump : pumps_) pump.join();
    if (listener_ >= 0) ::close(listener_);
  }

  CommitRelay(const CommitRelay&) = delete;
  CommitRelay& operator=(const CommitRelay&) = delete;

  // The upstream DSN with the relay's address in place of the server's.
  std::string dsn() const {
    std::string text = upstreamDsn_;
    text.replace(addressAt_, addressEnd_ - addressAt_, "127.0.0.1:" + std::to_string(port_));
    return text;
  }

  // Whether the chosen COMMIT came and the fault was done to it.
  bool struck() const { return struck_; }

 private:
  static constexpr auto lifetime = std::chrono::minutes(2);

  bool stopping() const { return stop_ || Clock::now() >= bornAt_ + lifetime; }

  void acceptLoop() {
    while (!stopping()) {
      pollfd listening{listener_, POLLIN, 0};
      if (::poll(&listening, 1, 20) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&upstream_), sizeof upstream_) != 0) {
        if (server >= 0) ::close(server);
        ::close(client);
        continue;
      }
      if (!firstAccept_) firstAccept_ = Clock::now();
      pumps_.emplace_back([this, client, server] { pump(client, server); });
    }
  }

  // A COM_QUERY packet (4-byte header, command 3) whose text is COMMIT,
  // with or without a terminating NUL as client libraries differ.
  static bool isCommit(std::string_view packet) {
    if (packet.size() < 5 || packet[4] != '\x03') return false;
    std::string_view text = packet.substr(5);
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    return std::ranges::equal(text, std::string_view("COMMIT"),
                              [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
  }

  static bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  static void cut(int client, int server) {
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
  }

  // One connection: the client's bytes go on whole packet by whole packet,
  // so that a COMMIT is seen before any of it reaches the server.
  void pump(int client, int server) {
    // A peer that stops reading must not hold the relay past its lifetime.
    const timeval sendBound{10, 0};
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &sendBound, sizeof sendBound);
    ::setsockopt(server, SOL_SOCKET, SO_SNDTIMEO, &sendBound, sizeof sendBound);
    enum class State { relaying, holding, awaitingReply } state = State::relaying;
    Clock::time_point releaseAt{};
    std::string fromClient;
    std::string held;
    char buffer[65536];
    for (bool open = true; open && !stopping();) {
      if (state == State::holding && Clock::now() >= releaseAt) {
        open = sendAll(client, held);
        held.clear();
        state = State::relaying;
      }
      pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(ends, 2, 20) <= 0) continue;
      if (ends[0].revents != 0) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        fromClient.append(buffer, static_cast<std::size_t>(n));
        while (open && fromClient.size() >= 4) {
          const std::size_t length = static_cast<unsigned char>(fromClient[0]) |
                                     static_cast<std::size_t>(static_cast<unsigned char>(fromClient[1])) << 8 |
                                     static_cast<std::size_t>(static_cast<unsigned char>(fromClient[2])) << 16;
          if (fromClient.size() < 4 + length) break;
          const std::string_view packet(fromClient.data(), 4 + length);
          if (isCommit(packet) && ++commits_ == nth_) {
            if (fault_ == Fault::cutBeforeServer) {
              struck_ = true;
              cut(client, server);
              open = false;
              break;
            }
            state = fault_ == Fault::holdReply ? State::holding : State::awaitingReply;
            releaseAt = *firstAccept_ + hold_;
          }
          open = sendAll(server, packet);
          fromClient.erase(0, 4 + length);
        }
      }
      if (open && ends[1].revents != 0) {
        const ssize_t n = ::read(server, buffer, sizeof buffer);
        if (n <= 0) break;
        if (state == State::awaitingReply) {
          struck_ = true;
          cut(client, server);
          break;
        }
        if (state == State::holding) {
          // Held until releaseAt, which the next round sees.
          struck_ = true;
          held.append(buffer, static_cast<std::size_t>(n));
          continue;
        }
        open = sendAll(client, std::string_view(buffer, static_cast<std::size_t>(n)));
      }
    }
    ::close(client);
    ::close(server);
  }

  std::string upstreamDsn_;
  int nth_;
  Fault fault_;
  std::chrono::milliseconds hold_;
  std::size_t addressAt_ = 0;
  std::size_t addressEnd_ = 0;
  sockaddr_in upstream_{};
  int listener_ = -1;
  int port_ = 0;
  const Clock::time_point bornAt_ = Clock::now();
  // Set by the acceptor before the first pump starts, read by the pumps.
  std::optional<Clock::time_point> firstAccept_;
  std::atomic<int> commits_ = 0;
  std::atomic<bool> struck_ = false;
  std::atomic<bool> stop_ = false;
  std::vector<std::thread> pumps_;
  std::thread acceptor_;
};

}  // namespace faults
