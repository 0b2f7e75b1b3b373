#pragma once
// The MySQL DSN: [user[:password]@][network[(address)]]/dbname[?name=value&...]
// parsed into the settings of a connection, and normalized so that every
// session of a run carries the settings the import relies on.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/deadline.h"
#include "platform/error.h"
#include "platform/time_zone.h"

enum class TlsMode { disabled, verifyFull, skipVerify, preferred };

// Parts of a DSN that may hold a piece of the password. The password runs to
// the last "@" before the database slash, so a password holding a "/" in a
// DSN that lacks its database slash is cut apart and its pieces land in the
// parts after it. An error that would repeat a marked part shows "***".
struct DsnPasswordSpill {
  bool network = false;
  bool address = false;
  bool database = false;
  bool params = false;  // any parameter name or value

  [[nodiscard]] bool any() const { return network || address || database || params; }
};

struct DsnConfig {
  std::string user;
  std::string password;
  std::string network;   // "tcp" or "unix" after defaults are filled
  std::string address;   // "host:port" for tcp, a socket path for unix
  std::string database;  // decoded

  bool allowAllFiles = false;
  bool allowCleartextPasswords = false;
  bool allowFallbackToPlaintext = false;
  bool allowNativePasswords = true;
  bool allowOldPasswords = false;
  bool checkConnLiveness = true;
  bool clientFoundRows = false;
  bool columnsWithAlias = false;
  bool compress = false;
  bool interpolateParams = false;
  bool multiStatements = false;
  bool parseTime = false;
  bool rejectReadOnly = false;

  std::string charset;    // last "charset" given, comma-separated names
  std::string collation;  // empty: the server's default for the charset
  std::string connectionAttributes;
  std::string location = "UTC";  // time-zone name of time values
  std::string serverPubKey;
  std::int64_t maxAllowedPacket = 64 << 20;  // 0: ask the server

  std::chrono::nanoseconds timeout{0};
  std::chrono::nanoseconds readTimeout{0};
  std::chrono::nanoseconds writeTimeout{0};
  std::chrono::nanoseconds timeTruncate{0};

  TlsMode tls = TlsMode::disabled;
  std::string tlsText;  // the tls value as given, for writing back

  // Every parameter that is not a recognised name: a session variable, value
  // decoded and placed into "SET name = value" as it stands.
  std::map<std::string, std::string> sessionVariables;

  DsnPasswordSpill mayHoldPassword;
};

// Parses DSN text into its settings with the defaults filled in: network
// tcp, address 127.0.0.1:3306 (tcp) or /tmp/mysql.sock (unix), port 3306 on
// a tcp address without one. Fails on the first malformed part or parameter
// value, in the wording of the Go MySQL driver that defined this syntax. No
// error text shows the password: a part that may hold it is shown as "***",
// and such parts are marked in `mayHoldPassword`.
[[nodiscard]] Result<DsnConfig> parseDSN(std::string_view text);

// Where the password stands in DSN text as written: the bytes after the
// first ":" up to the "@" that ends it as parseDSN reads it. Where a piece of
// the password may have spilled into later parts (see DsnPasswordSpill), or
// the text does not parse, the span runs to the last "@" of all: it errs
// towards covering more than the password, never less. Empty when the text
// holds no password.
struct TextSpan {
  std::size_t offset = 0;
  std::size_t size = 0;
};
[[nodiscard]] std::optional<TextSpan> dsnPasswordSpan(std::string_view text);

// Where the settings connect, for the operator's eye and never with the
// password: "user@host:port/database" over TCP, "user@unix(path)/database"
// over a socket.
[[nodiscard]] std::string connectionTargetText(const DsnConfig& config);

// Writes settings back as DSN text that parseDSN reads to the same settings:
// user[:password]@network(address)/database, then the options that differ
// from their defaults in a fixed order, then the session variables in
// ascending order of name. The database name and every decoded value are
// percent-encoded; user and password are written as they stand.
[[nodiscard]] std::string formatDSN(const DsnConfig& config);

// Forces the settings every session of the run must have (time values in
// Asia/Shanghai, 10 s connect, 30 min read and write, utf8mb4) and writes the
// DSN back as text with parameters in ascending order.
[[nodiscard]] Result<std::string> normalizedDSN(std::string_view raw);

// What a run opens its connection from.
struct ConnectionTarget {
  // The settings normalizedDSN's text reads back to, with the password marks
  // of the DSN as written: normalizing re-encodes the parameters, which can
  // remove the sign that the password was cut apart.
  DsnConfig config;
  // config.location, loaded.
  std::shared_ptr<const TimeZone> zone;
  // Bounds the connection's waits on the server; none by default.
  WaitBound waitBound = nullptr;
};

// The zone every connection reads time values in, Asia/Shanghai; fails with
// "unknown time zone Asia/Shanghai" where the system lacks it.
[[nodiscard]] Result<std::shared_ptr<const TimeZone>> loadDatabaseZone();

// Reads the DSN as written once and normalizes it as normalizedDSN does,
// failing with the same errors in the same order. `databaseZone`, when a
// caller has loaded it with loadDatabaseZone, is taken instead of loading it
// again.
[[nodiscard]] Result<ConnectionTarget> connectionTarget(
    std::string_view raw, std::shared_ptr<const TimeZone> databaseZone = nullptr);

// A copy of a session-variable map, for a caller that adds to it (as
// normalizedDSN adds the character set) without changing `input`.
[[nodiscard]] std::map<std::string, std::string> cloneParams(
    const std::map<std::string, std::string>& input);
