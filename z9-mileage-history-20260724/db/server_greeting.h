#pragma once
// The server's initial handshake packet, read on a connection of its own
// before the client library logs in. The library sends the login in clear
// to a server that does not offer TLS unless it also verifies the server's
// certificate, so a connection that must be encrypted without that
// verification learns first whether the server offers TLS at all.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "db/deadline.h"
#include "platform/error.h"

// CLIENT_SSL of the protocol's capability flags.
inline constexpr std::uint32_t serverOffersTlsFlag = 0x0800;

// Where the server listens: a unix socket path, or else host and port.
struct ServerAddress {
  std::string host;
  unsigned int port = 0;
  std::string socket;
};

// The capability flags of a protocol-10 handshake packet's payload (the
// upper half is 0 when the packet is too short to carry it). Fails with the
// server's error for an error packet ("Error %d (%s): %s", or "Error %d: %s"
// without SQLSTATE), with "Malformed packet" for anything else.
[[nodiscard]] Result<std::uint32_t> handshakeCapabilities(std::span<const unsigned char> payload);

// Connects to the server, reads its handshake packet, closes the connection
// without sending anything, and returns the capability flags. Connecting and
// reading together take at most `connectTimeout` (none when zero or less)
// and end at the deadline. Fails with deadlineExceededText when the
// deadline passes, otherwise in the wording of the client library for a
// connection that fails ("Can't connect to server on '%s' (%d)", ...) or
// as handshakeCapabilities does. Host names are resolved without a bound.
[[nodiscard]] Result<std::uint32_t> readServerCapabilities(const ServerAddress& address,
                                                           std::chrono::nanoseconds connectTimeout,
                                                           const Deadline& deadline);
