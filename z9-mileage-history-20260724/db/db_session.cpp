#include "db/db_session.h"

#include <errmsg.h>
#include <fcntl.h>
#include <mysql.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/login_methods.h"
#include "db/run_outcome.h"
#include "db/server_greeting.h"
#include "platform/system_error.h"

namespace {

using namespace std::chrono_literals;

constexpr int allEvents = MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT;

// How long tearing down or killing may hold up a run that has already
// failed.
constexpr auto closeBound = 2s;
constexpr auto killBound = 2s;
// How long an interrupted run waits for the server to stop and roll back.
constexpr auto interruptWaitBound = 30s;
constexpr auto processListPoll = 200ms;

constexpr std::string_view noTlsText = "TLS requested but server does not support TLS";

// Client-side errors: Connector/C's CR_* range and its own CER_* range.
bool isClientError(unsigned code) {
  return (code >= 2000 && code < 3000) || (code >= 5000 && code < 6000);
}

// Shows "***" in place of every text of `hidden`, which holds the longest
// texts first so that a text holding another is hidden whole.
std::string hideTexts(std::string text, const std::vector<std::string>& hidden) {
  for (const std::string& part : hidden) {
    if (part.empty()) continue;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 3)) {
      text.replace(at, part.size(), "***");
    }
  }
  return text;
}

// The client's codes for a network connection that broke under a call.
bool isConnectionLost(unsigned code) {
  switch (code) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_ERR_NET_READ:
    case CR_ERR_NET_WRITE:
      return true;
    default:
      return false;
  }
}

Error formatError(unsigned code, const char* sqlstate, const char* message,
                  const std::vector<std::string>& hidden) {
  if (isConnectionLost(code)) recordConnectionLost();
  std::string text;
  if (isClientError(code) || code == 0) {
    return Error{hideTexts(message, hidden)};
  }
  if (sqlstate == nullptr || *sqlstate == '\0' || std::string_view(sqlstate) == "00000") {
    text = fmt::format("Error {}: {}", code, message);
  } else {
    text = fmt::format("Error {} ({}): {}", code, sqlstate, message);
  }
  return Error{hideTexts(std::move(text), hidden), ErrorKind::server};
}

// Seconds for the client's per-operation timeouts, which count whole
// seconds: any fraction rounds up so that a timeout never shrinks to none.
unsigned int wholeSeconds(std::chrono::nanoseconds value) {
  if (value <= 0ns) return 0;
  auto seconds = std::chrono::ceil<std::chrono::seconds>(value).count();
  return static_cast<unsigned int>(std::min<std::int64_t>(seconds, UINT_MAX));
}

int awaitEvents(MYSQL* mysql, int status, const Deadline& deadline, WaitBound waitBound) {
  pollfd descriptors[2] = {};
  pollfd& descriptor = descriptors[0];
  descriptor.fd = mysql_get_socket(mysql);
  // Wakes the wait when a signal is held back; once one is, the descriptor
  // stays readable, so it is left out while a held call must go on.
  descriptors[1].fd = pendingInterrupt() == 0 ? interruptWakeFd() : -1;
  descriptors[1].events = POLLIN;
  if (status & MYSQL_WAIT_READ) descriptor.events |= POLLIN;
  if (status & MYSQL_WAIT_WRITE) descriptor.events |= POLLOUT;
  if (status & MYSQL_WAIT_EXCEPT) descriptor.events |= POLLPRI;

  // The client's own connect, read and write timeouts arrive as a timer
  // that must be reported back when it runs out.
  std::optional<Deadline::Clock::time_point> clientTimer;
  if (status & MYSQL_WAIT_TIMEOUT) {
    clientTimer = Deadline::Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(mysql));
  }
  for (;;) {
    if (interruptRequested()) return -2;
    const auto now = Deadline::Clock::now();
    if (now >= deadline.at()) return -1;
    if (clientTimer && now >= *clientTimer) return MYSQL_WAIT_TIMEOUT;
    auto until = deadline.at();
    if (clientTimer && *clientTimer < until) until = *clientTimer;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    const int timeoutMs = static_cast<int>(std::min<std::int64_t>(wait, INT_MAX));
    descriptor.revents = 0;
    descriptors[1].revents = 0;
    // The caller may want the wait to wake up early, as for redrawing a
    // status line.
    const int polled =
        ::poll(descriptors, 2, waitBound != nullptr ? waitBound(timeoutMs) : timeoutMs);
    if (polled < 0) {
      if (errno == EINTR) continue;
      // Let the client run into the failure itself.
      return status & allEvents;
    }
    if (polled == 0 || (polled == 1 && descriptors[1].revents != 0)) continue;
    int ready = 0;
    if (descriptor.revents & POLLIN) ready |= MYSQL_WAIT_READ;
    if (descriptor.revents & POLLOUT) ready |= MYSQL_WAIT_WRITE;
    if (descriptor.revents & POLLPRI) ready |= MYSQL_WAIT_EXCEPT;
    if (descriptor.revents & (POLLERR | POLLHUP | POLLNVAL)) {
      ready |= status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
    }
    if (ready != 0) return ready;
  }
}

// Closes a handle through the non-blocking API, giving the server a short
// while to receive the goodbye. Returns false when the client never
// finished, in which case the handle is left unreleased.
bool closeHandle(MYSQL* mysql, WaitBound waitBound) {
  Deadline deadline = Deadline::after(closeBound);
  bool shut = false;
  int steps = 0;
  int status = mysql_close_start(mysql);
  while (status != 0) {
    int events = awaitEvents(mysql, status, deadline, waitBound);
    if (events < 0) {
      if (!shut) {
        ::shutdown(mysql_get_socket(mysql), SHUT_RDWR);
        shut = true;
      }
      if (++steps > 64) return false;
      events = status & (allEvents | MYSQL_WAIT_TIMEOUT);
    }
    status = mysql_close_cont(mysql, events);
  }
  return true;
}

struct Endpoint {
  std::string host;
  unsigned int port = 0;
  std::string socket;
};

Result<Endpoint> endpointOf(const DsnConfig& config) {
  Endpoint endpoint;
  if (config.network == "unix") {
    endpoint.socket = config.address;
    return endpoint;
  }
  if (config.network != "tcp" && !config.network.empty()) {
    return failure("unsupported network " + config.network);
  }
  std::string_view address = config.address;
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return failure(fmt::format("address {}: missing port in address", address));
  }
  std::string_view host = address.substr(0, colon);
  const std::string_view port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  unsigned int number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (error != std::errc() || end != port.data() + port.size() || number > 65535) {
    return failure(fmt::format("address {}: invalid port", address));
  }
  endpoint.host = host.empty() ? "127.0.0.1" : std::string(host);
  endpoint.port = number;
  return endpoint;
}

// The texts of the DSN parts that may hold a piece of the password, as the
// client and the server get to see them. Neither of them repeats the password
// itself, so for a well-formed DSN this is empty and errors pass unchanged.
std::vector<std::string> hiddenTexts(const DsnConfig& config, const Endpoint* endpoint) {
  const DsnPasswordSpill& spill = config.mayHoldPassword;
  std::vector<std::string> hidden;
  if (spill.network) hidden.push_back(config.network);
  if (spill.address) {
    hidden.push_back(config.address);
    if (endpoint != nullptr) hidden.insert(hidden.end(), {endpoint->host, endpoint->socket});
  }
  if (spill.database) hidden.push_back(config.database);
  if (spill.params) {
    hidden.insert(hidden.end(), {config.collation, config.serverPubKey});
    for (const auto& [name, value] : config.sessionVariables) {
      hidden.insert(hidden.end(), {name, value});
    }
  }
  std::erase(hidden, std::string());
  std::ranges::sort(hidden, std::ranges::greater(), &std::string::size);
  return hidden;
}

}  // namespace

struct Session::Settings {
  DsnConfig config;
  Endpoint endpoint;
  std::string restrictedAuth;
  std::vector<std::string> hidden;  // never shown in an error
  WaitBound waitBound = nullptr;
};

Session::~Session() { close(); }

Session::Session(Session&& other) noexcept
    : mysql_(std::exchange(other.mysql_, nullptr)),
      settings_(std::move(other.settings_)),
      threadId_(std::exchange(other.threadId_, 0)),
      aborted_(other.aborted_),
      interrupted_(other.interrupted_),
      usedTls_(other.usedTls_),
      killOnAbort_(other.killOnAbort_) {}

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    close();
    mysql_ = std::exchange(other.mysql_, nullptr);
    settings_ = std::move(other.settings_);
    threadId_ = std::exchange(other.threadId_, 0);
    aborted_ = other.aborted_;
    interrupted_ = other.interrupted_;
    usedTls_ = other.usedTls_;
    killOnAbort_ = other.killOnAbort_;
  }
  return *this;
}

void Session::close() {
  if (mysql_ == nullptr) return;
  (void)closeHandle(std::exchange(mysql_, nullptr), waitBound());
}

Status Session::usable(const Deadline& deadline) const {
  if (interrupted_ || (!aborted_ && interruptRequested())) {
    return failure(std::string(interruptedText), ErrorKind::interrupted);
  }
  if (aborted_ || deadline.expired()) return failure(std::string(deadlineExceededText));
  if (mysql_ == nullptr) return failure("connection is closed");
  return {};
}

int Session::everyEvent() { return allEvents | MYSQL_WAIT_TIMEOUT; }

int Session::await(int status, const Deadline& deadline) const {
  return awaitEvents(mysql_, status, deadline, waitBound());
}

void Session::interrupt() const {
  if (mysql_ == nullptr) return;
  const auto socket = mysql_get_socket(mysql_);
  if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

Status Session::discardPendingResults(const Deadline& deadline) {
  while (mysql_ != nullptr && mysql_more_results(mysql_)) {
    MYSQL* mysql = mysql_;
    int returned = 0;
    auto ran = run(
        deadline, [&] { return mysql_next_result_start(&returned, mysql); },
        [&](int events) { return mysql_next_result_cont(&returned, mysql, events); });
    if (!ran) return ran;
    if (returned > 0) return failure(lastError());
    if (returned < 0) break;
    if (mysql_field_count(mysql) == 0) continue;
    MYSQL_RES* result = mysql_use_result(mysql);
    if (result == nullptr) return failure(lastError());
    if (auto released = releaseResult(result, deadline); !released) return released;
  }
  return {};
}

Status Session::releaseResult(MYSQL_RES* result, const Deadline& deadline) {
  if (mysql_ == nullptr || result->handle != mysql_) {
    // The connection is gone: free the memory alone.
    result->handle = nullptr;
    mysql_free_result(result);
    return {};
  }
  if (auto ok = usable(deadline); !ok) {
    interrupt();
    result->handle = nullptr;
    mysql_free_result(result);
    discard();
    return ok;
  }
  return run(
      deadline, [&] { return mysql_free_result_start(result); },
      [&](int events) { return mysql_free_result_cont(result, events); });
}

void Session::finishAbort(bool callFinished, bool interrupted) {
  aborted_ = true;
  interrupted_ = interrupted;
  // The wind-down's own waits must not stop at the signal that caused it.
  const HoldInterrupts hold;
  MYSQL* mysql = std::exchange(mysql_, nullptr);
  if (callFinished) (void)closeHandle(mysql, waitBound());
  const std::uint64_t thread = std::exchange(threadId_, 0);
  if (thread == 0 || !killOnAbort_ || !settings_) return;
  // Closing our end does not stop a statement the server is running, such
  // as a long sleep or a lock wait; ask it to, on a connection of its own.
  auto killer = connectOnce(settings_, Deadline::after(killBound), usedTls_);
  if (!killer) return;
  const auto runText = [&killer](const std::string& statement, const Deadline& deadline) {
    MYSQL* handle = killer->handle();
    int returned = 0;
    auto ran = killer->run(
        deadline,
        [&] { return mysql_real_query_start(&returned, handle, statement.data(), statement.size()); },
        [&](int events) { return mysql_real_query_cont(&returned, handle, events); });
    return ran && returned == 0;
  };
  (void)runText(fmt::format("KILL QUERY {}", thread), Deadline::after(killBound));
  if (!interrupted) return;

  // The operator asked the run to stop: it ends only once the server has
  // stopped and rolled back what the session held, or the wait runs out.
  noticeInterruptWait(true);
  const std::string listed =
      fmt::format("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = {}", thread);
  const Deadline giveUp = Deadline::after(interruptWaitBound);
  MYSQL* handle = killer->handle();
  while (!giveUp.expired() && runText(listed, giveUp)) {
    MYSQL_RES* result = nullptr;
    auto stored = killer->run(
        giveUp, [&] { return mysql_store_result_start(&result, handle); },
        [&](int events) { return mysql_store_result_cont(&result, handle, events); });
    if (!stored || result == nullptr) break;
    MYSQL_ROW row = mysql_fetch_row(result);
    const bool gone = row != nullptr && row[0] != nullptr && std::string_view(row[0]) == "0";
    mysql_free_result(result);
    if (gone) break;
    std::this_thread::sleep_for(processListPoll);
  }
  noticeInterruptWait(false);
}

const std::vector<std::string>& Session::hidden() const {
  static const std::vector<std::string> none;
  return settings_ ? settings_->hidden : none;
}

WaitBound Session::waitBound() const { return settings_ ? settings_->waitBound : nullptr; }

Error Session::lastError() const {
  if (mysql_ == nullptr) return Error{"connection is closed"};
  return formatError(mysql_errno(mysql_), mysql_sqlstate(mysql_), mysql_error(mysql_), hidden());
}

Error Session::statementError(MYSQL_STMT* statement) const {
  // An error the server sends while rows stream (a lock wait timeout or a
  // deadlock of a locking read) is kept by the connection, not the
  // statement.
  if (mysql_stmt_errno(statement) == 0 && mysql_ != nullptr && mysql_errno(mysql_) != 0) return lastError();
  return formatError(mysql_stmt_errno(statement), mysql_stmt_sqlstate(statement),
                     mysql_stmt_error(statement), hidden());
}

Error Session::clientError(std::string text) const {
  return Error{hideTexts(std::move(text), hidden())};
}

bool Session::connectionLost() const {
  return mysql_ != nullptr && isConnectionLost(mysql_errno(mysql_));
}

bool Session::encrypted() const {
  return mysql_ != nullptr && mysql_get_ssl_cipher(mysql_) != nullptr;
}

Result<Session> Session::connect(const DsnConfig& config, const Deadline& deadline,
                                 WaitBound waitBound) {
  if (deadline.expired()) return failure(std::string(deadlineExceededText));
  if (!config.serverPubKey.empty()) {
    return failure(hideTexts("invalid value / unknown server pub key name: " + config.serverPubKey,
                             hiddenTexts(config, nullptr)));
  }
  auto endpoint = endpointOf(config);
  if (!endpoint) return failure(hideTexts(endpoint.error().text, hiddenTexts(config, nullptr)));

  auto settings = std::make_shared<Settings>();
  settings->config = config;
  settings->endpoint = std::move(*endpoint);
  settings->hidden = hiddenTexts(config, &settings->endpoint);
  settings->waitBound = waitBound;
  // Only the methods the DSN allows may answer the server's request. The
  // tool's own mysql_clear_password refuses by itself, in words of its own,
  // where the DSN does not allow it.
  const bool ownMethods = installLoginMethods();
  std::string methods = "sha256_password,client_ed25519,parsec";
  // Were the library's own caching_sha2_password in place, it would send
  // the password in clear wherever TLS was asked for, established or not.
  const bool tlsMayBeAbsent = config.tls == TlsMode::preferred ||
                              config.tls == TlsMode::skipVerify || config.allowFallbackToPlaintext;
  if (ownMethods || !tlsMayBeAbsent) methods += ",caching_sha2_password";
  if (config.allowNativePasswords) methods += ",mysql_native_password";
  if (config.allowOldPasswords) methods += ",mysql_old_password";
  if (ownMethods || config.allowCleartextPasswords) methods += ",mysql_clear_password";
  settings->restrictedAuth = std::move(methods);

  const bool wantTls = config.tls != TlsMode::disabled;
  auto session = connectOnce(settings, deadline, wantTls);
  if (!session && wantTls &&
      (config.tls == TlsMode::preferred || config.allowFallbackToPlaintext) &&
      session.error().kind == ErrorKind::tlsUnavailable) {
    session = connectOnce(settings, deadline, false);
  }
  if (!session) return session;
  session->killOnAbort_ = true;
  return session;
}

Result<Session> Session::connectOnce(const std::shared_ptr<const Settings>& settings,
                                     const Deadline& deadline, bool withTls) {
  const DsnConfig& config = settings->config;
  const Endpoint& endpoint = settings->endpoint;
  // TLS or no login at all.
  const bool tlsOnly =
      withTls && config.tls != TlsMode::preferred && !config.allowFallbackToPlaintext;
  if (tlsOnly && config.tls != TlsMode::verifyFull) {
    // Unless it verifies the certificate, the client logs in in clear to a
    // server that offers no TLS; ask the server before it can.
    auto capabilities = readServerCapabilities({endpoint.host, endpoint.port, endpoint.socket},
                                               config.timeout, deadline);
    if (!capabilities) return failure(capabilities.error());
    if ((*capabilities & serverOffersTlsFlag) == 0) {
      return failure(std::string(noTlsText), ErrorKind::tlsUnavailable);
    }
  }

  MYSQL* mysql = mysql_init(nullptr);
  if (mysql == nullptr) return failure("out of memory");
  Session session(mysql, settings);
  session.usedTls_ = withTls;

  bool optionsOk = true;
  auto option = [&](mysql_option which, const void* value) {
    if (mysql_optionsv(mysql, which, value) != 0) optionsOk = false;
  };
  option(MYSQL_OPT_NONBLOCK, nullptr);
  option(MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const unsigned int protocol =
      config.network == "unix" ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  option(MYSQL_OPT_PROTOCOL, &protocol);
  if (const unsigned int seconds = wholeSeconds(config.timeout); seconds > 0) {
    option(MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
  }
  if (const unsigned int seconds = wholeSeconds(config.readTimeout); seconds > 0) {
    option(MYSQL_OPT_READ_TIMEOUT, &seconds);
  }
  if (const unsigned int seconds = wholeSeconds(config.writeTimeout); seconds > 0) {
    option(MYSQL_OPT_WRITE_TIMEOUT, &seconds);
  }
  // A server may ask the client for any local file; that is only allowed
  // when the DSN says so.
  const unsigned int localInfile = config.allowAllFiles ? 1 : 0;
  option(MYSQL_OPT_LOCAL_INFILE, &localInfile);
  if (config.compress) option(MYSQL_OPT_COMPRESS, nullptr);
  if (config.maxAllowedPacket > 0) {
    const unsigned long packet = static_cast<unsigned long>(config.maxAllowedPacket);
    option(MYSQL_OPT_MAX_ALLOWED_PACKET, &packet);
  }
  const my_bool cleartext = config.allowCleartextPasswords ? 1 : 0;
  option(MYSQL_ENABLE_CLEARTEXT_PLUGIN, &cleartext);
  option(MARIADB_OPT_RESTRICTED_AUTH, settings->restrictedAuth.c_str());
  // Decided on this connection, whatever a probe of the server found.
  if (!setLoginPolicy(mysql, {tlsOnly, config.allowCleartextPasswords})) optionsOk = false;

  const my_bool tlsOn = withTls ? 1 : 0;
  option(MYSQL_OPT_SSL_ENFORCE, &tlsOn);
  const my_bool verify = withTls && config.tls == TlsMode::verifyFull ? 1 : 0;
  option(MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);

  // "name:value" pairs separated by commas.
  std::string_view attributes = config.connectionAttributes;
  while (!attributes.empty()) {
    const auto comma = attributes.find(',');
    const std::string_view pair = attributes.substr(0, comma);
    attributes = comma == std::string_view::npos ? std::string_view() : attributes.substr(comma + 1);
    if (pair.empty()) continue;
    const auto colon = pair.find(':');
    const std::string key(pair.substr(0, colon));
    const std::string value(colon == std::string_view::npos ? std::string_view()
                                                            : pair.substr(colon + 1));
    if (mysql_optionsv(mysql, MYSQL_OPT_CONNECT_ATTR_ADD, key.c_str(), value.c_str()) != 0) {
      optionsOk = false;
    }
  }
  if (!optionsOk) {
    return failure("the database client rejected a connection option: " +
                   std::string(mysql_error(mysql)));
  }

  unsigned long flags = 0;
  if (config.multiStatements) flags |= CLIENT_MULTI_STATEMENTS;
  if (config.clientFoundRows) flags |= CLIENT_FOUND_ROWS;

  const char* host = endpoint.host.empty() ? nullptr : endpoint.host.c_str();
  const char* socket = endpoint.socket.empty() ? nullptr : endpoint.socket.c_str();
  const char* database = config.database.empty() ? nullptr : config.database.c_str();
  MYSQL* connected = nullptr;
  auto ran = session.run(
      deadline,
      [&] {
        return mysql_real_connect_start(&connected, mysql, host, config.user.c_str(),
                                        config.password.c_str(), database, endpoint.port, socket,
                                        flags);
      },
      [&](int events) { return mysql_real_connect_cont(&connected, mysql, events); });
  if (!ran) return failure(ran.error());
  if (connected == nullptr) {
    // The client tells a server without TLS apart by its message alone.
    const bool noTls = mysql_errno(mysql) == CR_SSL_CONNECTION_ERROR &&
                       std::string_view(mysql_error(mysql)).find("server does not support") !=
                           std::string_view::npos;
    // Under true the client refuses a server without TLS itself, before
    // the login.
    if (noTls && tlsOnly) return failure(std::string(noTlsText), ErrorKind::tlsUnavailable);
    Error error = session.lastError();
    if (noTls) error.kind = ErrorKind::tlsUnavailable;
    return failure(std::move(error));
  }
  if (tlsOnly && mysql_get_ssl_cipher(mysql) == nullptr) {
    return failure(std::string(noTlsText), ErrorKind::tlsUnavailable);
  }
  session.threadId_ = mysql_thread_id(mysql);
  // The client leaves the socket in blocking mode after the TLS handshake,
  // which would make every later wait unbounded; put it back.
  if (mysql_get_ssl_cipher(mysql) != nullptr) {
    const int socket = mysql_get_socket(mysql);
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) {
      return failure(session.clientError("set the TLS connection non-blocking: " +
                                         systemReason(errno)));
    }
  }
  return session;
}
