/*
 * Tests how a client learns a server's capability flags before logging in. One test feeds
 * hand-built payloads to handshakeCapabilities and expects the combined flags or an error text.
 * The other lets readServerCapabilities connect to a loopback socket that sends nothing, then to
 * the same port once it is closed, to fix which time limit ends the wait and what each failure
 * says.
 */
#include "db/server_greeting.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

// A protocol-10 handshake payload with the given capability halves.
Bytes handshake(unsigned lower, unsigned upper) {
  // Numbers go in low byte first, so a lower half of 0xf7fe is stored as fe, f7. Each half must
  // fit in 16 bits.
  Bytes payload = {10};
  for (char c : std::string("10.11.19-MariaDB")) payload.push_back(static_cast<unsigned char>(c));
  payload.push_back(0);
  payload.insert(payload.end(), {7, 0, 0, 0});  // thread id
  payload.insert(payload.end(), 8, 'x');        // scramble, first part
  payload.push_back(0);                         // filler
  payload.push_back(lower & 0xff);
  payload.push_back(lower >> 8);
  payload.push_back(45);                  // character set
  payload.insert(payload.end(), {2, 0});  // status
  payload.push_back(upper & 0xff);
  payload.push_back(upper >> 8);
  payload.push_back(21);                 // scramble length
  payload.insert(payload.end(), 10, 0);  // reserved
  return payload;
}

// A literal passed here ends at its first NUL, so the bytes carry no terminator. The unterminated
// version below relies on that.
Bytes text(std::string_view bytes) { return Bytes(bytes.begin(), bytes.end()); }

TEST(HandshakeCapabilities, FlagsOrTheServersError) {
  struct Case {
    const char* name;
    Bytes payload;
    std::uint32_t flags;  // when error is empty
    std::string error;
  };
  // The sixteen bytes cut off are the character set (1), status (2), upper half (2), scramble
  // length (1) and reserved bytes (10).
  Bytes shortHandshake = handshake(0xf7fe, 0x81bf);
  shortHandshake.resize(shortHandshake.size() - 16);  // ends after the lower flags
  Bytes truncated = handshake(0xffff, 0);
  truncated.resize(truncated.size() - 19);  // one byte of the lower flags left
  Bytes unterminated = text(
      "\x0a"
      "10.11.19");

  // The upper half forms the high 16 bits: 0x81ff and 0xfffe give 0x81fffffe. Without an upper
  // half those bits are zero. In an error payload the code follows the 0xff byte, low byte first,
  // so 10 04 is 0x0410, or 1040.
  const std::vector<Case> cases = {
      {"MariaDB offering TLS", handshake(0xfffe, 0x81ff), 0x81fffffe, ""},
      {"without TLS", handshake(0xf7fe, 0x81bf), 0x81bff7fe, ""},
      {"no upper half", shortHandshake, 0xf7fe, ""},
      {"error with SQLSTATE", text("\xff\x10\x04#08004Too many connections"), 0,
       "Error 1040 (08004): Too many connections"},
      {"error without SQLSTATE", text("\xff\x69\x04Host '10.0.0.9' is blocked"), 0,
       "Error 1129: Host '10.0.0.9' is blocked"},
      {"empty", Bytes{}, 0, "Malformed packet"},
      {"other protocol",
       text("\x09"
            "3.23\0"),
       0, "Malformed packet"},
      {"unterminated version", unterminated, 0, "Malformed packet"},
      {"truncated flags", truncated, 0, "Malformed packet"},
      {"short error", text("\xff\x10"), 0, "Malformed packet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = handshakeCapabilities(c.payload);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got, c.flags);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, c.error);
    }
  }
}

// A server that accepts connections and never says a word holds the reader
// only until the connect timeout or the deadline, whichever comes first.
TEST(ReadServerCapabilities, SilentServerEndsAtTimeoutOrDeadline) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // The kernel completes connections from the backlog without an accept call. The three cases
  // leave three connections queued, which a backlog of 4 can hold.
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t size = sizeof(address);
  // The port was left at zero in bind, so the system chose a free one, and it has to be read back
  // here.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const ServerAddress server{"127.0.0.1", ntohs(address.sin_port), ""};

  struct Case {
    std::chrono::nanoseconds connectTimeout;
    std::chrono::nanoseconds deadline;
    std::string error;
  };
  // Each pair lets one limit expire long before the other, so the message shows which one fired.
  // System error 110 is a timeout on Linux. A connect timeout of 0s sets no limit, which leaves
  // the deadline to end the wait.
  const std::vector<Case> cases = {
      {200ms, 60s,
       "Lost connection to server at 'handshake: reading initial communication packet', system "
       "error: 110"},
      {60s, 200ms, "context deadline exceeded"},
      {0s, 200ms, "context deadline exceeded"},
  };
  for (const Case& c : cases) {
    const auto got = readServerCapabilities(server, c.connectTimeout, Deadline::after(c.deadline));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, c.error);
  }
  ::close(listener);

  // With the listener closed, the connection itself is refused, which Linux reports as error 111,
  // well before either limit.
  const auto refused = readServerCapabilities(server, 1s, Deadline::after(60s));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Can't connect to server on '127.0.0.1' (111)");
}

}  // namespace
