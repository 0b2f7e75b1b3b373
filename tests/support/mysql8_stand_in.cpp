/*
 * Plays the server side of the MySQL 8.0 login on a loopback port, so a client's password exchange
 * can be driven through several methods, with TLS or without. The constructor opens the port and
 * starts one thread, which takes connections one at a time and treats each as its script entry
 * says: greeting, TLS if the client asks, a change of method if needed, the password check, then
 * OK to commands until the client leaves. What a connection sent and how far it got is added under
 * a mutex to a list. finish() wakes the thread through a pipe, joins it and returns that list, so
 * it is called once the client is done.
 */
#include "mysql8_stand_in.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string_view>

// The server's RSA key pair, which both signs its TLS certificate and
// serves the password exchange, made once per process: a real server keeps
// one for its lifetime too.
class StandInKeys {
 public:
  StandInKeys() {
    key_ = EVP_RSA_gen(2048);
    certificate_ = X509_new();
    context_ = SSL_CTX_new(TLS_server_method());
    if (key_ == nullptr || certificate_ == nullptr || context_ == nullptr) fail("allocate");
    ASN1_INTEGER_set(X509_get_serialNumber(certificate_), 1);
    // Valid from an hour ago until a day from now, so the certificate already holds when the first
    // client connects.
    X509_gmtime_adj(X509_getm_notBefore(certificate_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate_), 24 * 3600);
    X509_set_pubkey(certificate_, key_);
    X509_NAME* name = X509_get_subject_name(certificate_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(
                                   "MySQL_Server_8.0.36_Auto_Generated_Server_Certificate"),
                               -1, -1, 0);
    // Issuer and subject are the same name and the key signs itself, so a client that checks the
    // chain finds no outside authority. The signature covers the fields above, so they are all set
    // before X509_sign.
    X509_set_issuer_name(certificate_, name);
    if (X509_sign(certificate_, key_, EVP_sha256()) == 0) fail("sign the certificate");
    if (SSL_CTX_use_certificate(context_, certificate_) != 1 ||
        SSL_CTX_use_PrivateKey(context_, key_) != 1) {
      fail("set up TLS");
    }
    BIO* pem = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(pem, key_);
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the text is copied out before the BIO is
    // freed.
    const long size = BIO_get_mem_data(pem, &data);
    publicPem_.assign(data, static_cast<std::size_t>(size));
    BIO_free(pem);
  }
  ~StandInKeys() {
    // The context holds its own references to the certificate and key; the two frees after it drop
    // only this object's.
    SSL_CTX_free(context_);
    X509_free(certificate_);
    EVP_PKEY_free(key_);
  }
  // A copy would free the same three OpenSSL objects a second time.
  StandInKeys(const StandInKeys&) = delete;
  StandInKeys& operator=(const StandInKeys&) = delete;

  [[nodiscard]] SSL_CTX* tlsContext() const { return context_; }
  [[nodiscard]] const std::string& publicPem() const { return publicPem_; }

  // The plain text of an RSA-OAEP cipher text, as both SHA-2 methods send
  // it; nothing when it does not decrypt.
  [[nodiscard]] std::optional<std::string> decrypt(std::string_view cipher) const {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key_, nullptr);
    std::optional<std::string> plain;
    std::size_t size = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(cipher.data());
    // The first decrypt call has no output buffer and only reports an upper bound, 256 bytes for a
    // 2048-bit key. The second call sets size to the real length, and the resize cuts the rest
    // away.
    if (context != nullptr && EVP_PKEY_decrypt_init(context) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING) == 1 &&
        EVP_PKEY_decrypt(context, nullptr, &size, in, cipher.size()) == 1) {
      std::string out(size, '\0');
      if (EVP_PKEY_decrypt(context, reinterpret_cast<unsigned char*>(out.data()), &size, in,
                           cipher.size()) == 1) {
        out.resize(size);
        plain = std::move(out);
      }
    }
    EVP_PKEY_CTX_free(context);
    // A failed decrypt leaves entries in the thread's OpenSSL error queue, and SSL_get_error
    // consults that queue, so a leftover could make a later TLS read look broken.
    ERR_clear_error();
    return plain;
  }

 private:
  [[noreturn]] static void fail(const char* what) {
    throw std::runtime_error(std::string("stand-in server keys: ") + what);
  }

  EVP_PKEY* key_ = nullptr;
  X509* certificate_ = nullptr;
  SSL_CTX* context_ = nullptr;
  std::string publicPem_;
};

namespace {

// Capability flags of MySQL 8.0.36's greeting, and its CLIENT_SSL bit.
constexpr std::uint32_t serverCapabilities = 0xdfffffff;
constexpr std::uint32_t clientSsl = 0x00000800;
// These bits of the client's flags decide which fields follow the user name in its login, and how
// the authentication data is delimited.
constexpr std::uint32_t clientConnectWithDb = 0x00000008;
constexpr std::uint32_t clientSecureConnection = 0x00008000;
constexpr std::uint32_t clientPluginAuth = 0x00080000;
constexpr std::uint32_t clientLenencAuthData = 0x00200000;

// The first byte of a server packet that carries on the password exchange. For
// caching_sha2_password a second byte follows: 3 when the scramble was enough, 4 when the password
// itself must be sent.
constexpr unsigned char authMoreData = 0x01;
constexpr unsigned char fastAuthSuccess = 0x03;
constexpr unsigned char performFullAuthentication = 0x04;
// The one-byte packet that asks for the public key differs between the two SHA-2 methods.
constexpr unsigned char cachingSha2KeyRequest = 0x02;
constexpr unsigned char sha256KeyRequest = 0x01;
// The same value as two of the constants above; only the phase of the connection tells them apart.
constexpr unsigned char comQuit = 0x01;

// Limits each wait for more bytes, not the whole exchange.
constexpr int ioTimeoutMs = 10'000;

std::shared_ptr<const StandInKeys> sharedKeys() {
  // Built on the first call and then shared, so the cost of making an RSA key is paid once however
  // many servers a test run starts.
  static const std::shared_ptr<const StandInKeys> keys = std::make_shared<StandInKeys>();
  return keys;
}

// Returns the 32 raw bytes, not hex text.
std::string sha256(std::string_view data) {
  std::string digest(32, '\0');
  unsigned size = 0;
  EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &size,
             EVP_sha256(), nullptr);
  return digest;
}

// What caching_sha2_password's fast path expects:
// SHA256(password) XOR SHA256(SHA256(SHA256(password)) + nonce).
std::string cachingSha2Scramble(std::string_view password, std::string_view nonce) {
  const std::string first = sha256(password);
  std::string scramble = sha256(sha256(first) + std::string(nonce));
  // Both digests are 32 bytes long, so first[i] stays in range.
  for (std::size_t i = 0; i < scramble.size(); ++i) scramble[i] ^= first[i];
  return scramble;
}

// Low byte first, as the protocol writes integers: 0x1234 becomes 34 12.
std::string uint16(unsigned value) {
  return {static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff)};
}

// Goes from the highest byte down, so 00 08 00 00 gives 0x800. The caller must pass at least four
// bytes; the cast keeps bytes above 0x7f from being sign-extended.
std::uint32_t readUint32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// The sequence number is kept because an answer must carry the next one.
struct Packet {
  unsigned char sequence = 0;
  std::string payload;
};

// One client connection: plain, or TLS over memory buffers, so that the
// bytes as they came off the socket are kept whichever it is.
class Link {
 public:
  // Borrows both descriptors and the string: serve() closes the socket, and the string must
  // outlive the link.
  Link(int fd, int stopFd, std::string& received) : fd_(fd), stopFd_(stopFd), received_(received) {}
  ~Link() {
    if (ssl_ != nullptr) SSL_free(ssl_);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Takes over a link on which the client's request for TLS was the last packet read. From here on
  // readPacket and writePacket go through ssl_.
  bool startTls(SSL_CTX* context) {
    ssl_ = SSL_new(context);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    // Hands both buffers to ssl_, so SSL_free in the destructor releases them too.
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_accept_state(ssl_);
    // The client may have sent its hello with the request for TLS.
    if (!plain_.empty()) BIO_write(in_, plain_.data(), static_cast<int>(plain_.size()));
    plain_.clear();
    for (;;) {
      const int done = SSL_do_handshake(ssl_);
      // Sent before the result is looked at: the client waits for these bytes before it goes on,
      // and a failed handshake may have left an alert to deliver.
      const bool flushed = flush();
      if (done == 1) return flushed;
      // An empty memory buffer shows up as WANT_READ, the one result that more bytes from the
      // socket can cure.
      if (SSL_get_error(ssl_, done) != SSL_ERROR_WANT_READ || !flushed || !readRaw()) return false;
    }
  }

  // Nothing is returned when the client closes, stays silent too long or the server is being
  // stopped. An empty payload is a valid packet.
  std::optional<Packet> readPacket() {
    std::string header;
    if (!read(4, header)) return std::nullopt;
    // Three length bytes, lowest first, then the sequence number: 20 00 00 01 announces 32 bytes
    // with sequence 1.
    const std::size_t length = static_cast<unsigned char>(header[0]) |
                               (static_cast<unsigned char>(header[1]) << 8) |
                               (static_cast<unsigned char>(header[2]) << 16);
    Packet packet{static_cast<unsigned char>(header[3]), {}};
    if (!read(length, packet.payload)) return std::nullopt;
    return packet;
  }

  // The payload must stay below 0xffffff bytes, since the length has three bytes and nothing here
  // splits a packet.
  bool writePacket(unsigned char sequence, std::string_view payload) {
    std::string bytes = {
        static_cast<char>(payload.size() & 0xff), static_cast<char>((payload.size() >> 8) & 0xff),
        static_cast<char>((payload.size() >> 16) & 0xff), static_cast<char>(sequence)};
    bytes += payload;
    if (ssl_ == nullptr) return sendAll(bytes);
    // SSL_write only fills the memory buffer; flush() puts the encrypted bytes on the socket.
    return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0 && flush();
  }

 private:
  // Delivers exactly `size` bytes or fails. Without TLS, bytes beyond them wait in plain_ for the
  // next read, or for startTls.
  bool read(std::size_t size, std::string& into) {
    if (ssl_ == nullptr) {
      while (plain_.size() < size) {
        if (!readRaw()) return false;
      }
      into = plain_.substr(0, size);
      plain_.erase(0, size);
      return true;
    }
    into.clear();
    while (into.size() < size) {
      char buffer[16384];
      const int got =
          SSL_read(ssl_, buffer, static_cast<int>(std::min(size - into.size(), sizeof(buffer))));
      if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (SSL_get_error(ssl_, got) != SSL_ERROR_WANT_READ || !flush() || !readRaw()) return false;
    }
    return true;
  }

  // One chunk from the socket, kept as it arrived.
  bool readRaw() {
    pollfd descriptors[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    // The stop byte is never taken out of the pipe, so once written it ends this wait and every
    // later one, even when client data is ready.
    if (::poll(descriptors, 2, ioTimeoutMs) <= 0 || descriptors[1].revents != 0) return false;
    char buffer[16384];
    const ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
    if (got <= 0) return false;
    // Recorded before any decryption, so after the switch to TLS the record holds cipher text.
    received_.append(buffer, static_cast<std::size_t>(got));
    if (ssl_ == nullptr) {
      plain_.append(buffer, static_cast<std::size_t>(got));
    } else {
      BIO_write(in_, buffer, static_cast<int>(got));
    }
    return true;
  }

  bool flush() {
    char buffer[16384];
    for (int got; (got = BIO_read(out_, buffer, sizeof(buffer))) > 0;) {
      if (!sendAll(std::string_view(buffer, static_cast<std::size_t>(got)))) return false;
    }
    return true;
  }

  bool sendAll(std::string_view bytes) {
    while (!bytes.empty()) {
      // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that
      // has gone into an error return instead of a SIGPIPE that would end the test process.
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  int fd_;
  int stopFd_;
  std::string& received_;
  std::string plain_;  // received and not yet read, before any TLS
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;   // owned by ssl_
  BIO* out_ = nullptr;  // owned by ssl_
};

// The handshake response's user name, authentication data and method.
struct LoginRequest {
  std::string user;
  std::string authData;
  // Stays empty when the client names no method, which serveOne then treats as a mismatch and
  // answers with a switch.
  std::string method;
};

std::optional<LoginRequest> parseLoginRequest(std::string_view payload) {
  // The fixed part is 32 bytes: flags, largest packet size, character set and filler. The user
  // name starts right after it.
  if (payload.size() < 32) return std::nullopt;
  const std::uint32_t flags = readUint32(payload);
  std::string_view rest = payload.substr(32);
  // Takes one NUL-terminated field off the front of `rest`; a missing terminator makes the whole
  // login invalid.
  const auto cString = [&rest]() -> std::optional<std::string> {
    const auto end = rest.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    std::string text(rest.substr(0, end));
    rest.remove_prefix(end + 1);
    return text;
  };
  LoginRequest request;
  auto user = cString();
  if (!user) return std::nullopt;
  request.user = *user;
  std::size_t length = 0;
  if (flags & (clientLenencAuthData | clientSecureConnection)) {
    // Authentication data this short has a one-byte length either way.
    if (rest.empty() || static_cast<unsigned char>(rest[0]) >= 0xfb) return std::nullopt;
    length = static_cast<unsigned char>(rest[0]);
    rest.remove_prefix(1);
    if (rest.size() < length) return std::nullopt;
    request.authData = std::string(rest.substr(0, length));
    rest.remove_prefix(length);
  } else {
    auto data = cString();
    if (!data) return std::nullopt;
    request.authData = *data;
  }
  // The database name is read only to get past it to the method name.
  if ((flags & clientConnectWithDb) && !cString()) return std::nullopt;
  if (flags & clientPluginAuth) {
    auto method = cString();
    if (!method) return std::nullopt;
    request.method = *method;
  }
  return request;
}

// The two caching variants share a name because they differ only in how serveOne answers the
// scramble.
std::string methodName(StandInMethod method) {
  switch (method) {
    case StandInMethod::cachingSha2Fast:
    case StandInMethod::cachingSha2Full:
      return "caching_sha2_password";
    case StandInMethod::sha256:
      return "sha256_password";
    case StandInMethod::clearText:
      return "mysql_clear_password";
  }
  return "";
}

// The length is given because the packet contains NUL bytes. After the header come no affected
// rows, no insert id, status 0x0002 (autocommit) and no warnings.
std::string okPacket() { return std::string("\x00\x00\x00\x02\x00\x00\x00", 7); }

std::string accessDenied(std::string_view user) {
  // An error packet: 0xff, then the code low byte first, 15 04 being 0x0415 or 1045, then the SQL
  // state. The nine bytes end just before the message.
  return std::string("\xff\x15\x04#28000", 9) + "Access denied for user '" + std::string(user) +
         "'@'localhost' (using password: YES)";
}

}  // namespace

MySql8StandIn::MySql8StandIn(std::vector<StandInConnection> script, std::string password)
    : script_(std::move(script)), password_(std::move(password)), keys_(sharedKeys()) {
  // serve() uses script_.size() - 1 as its last index, which needs at least one entry.
  if (script_.empty()) throw std::invalid_argument("stand-in server: empty script");
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  // The port is left at zero, so the system picks a free one and getsockname reads it back.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("stand-in server: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // Started last, when the socket already listens and the pipe exists, as the thread uses both
  // from its first step.
  thread_ = std::thread([this] { serve(); });
}

MySql8StandIn::~MySql8StandIn() {
  (void)finish();
  // Closed only after finish() has joined the thread, which polls these descriptors until then.
  for (int fd : {listener_, stopPipe_[0], stopPipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

// Cuts off an exchange still waiting for its client, though its record is kept. A second call
// finds no thread to join and returns the same list.
std::vector<StandInExchange> MySql8StandIn::finish() {
  if (thread_.joinable()) {
    const char stop = 's';
    (void)!::write(stopPipe_[1], &stop, 1);
    thread_.join();
  }
  std::lock_guard lock(mutex_);
  return exchanges_;
}

void MySql8StandIn::serve() {
  for (std::uint32_t id = 1;; ++id) {
    pollfd descriptors[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(descriptors, 2, -1) < 0 && errno != EINTR) return;
    if (descriptors[1].revents != 0) return;
    if (descriptors[0].revents == 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The last entry serves all further connections: with two entries, id 1 gets the first, and
    // ids 2, 3 and later the second.
    const std::size_t index = std::min<std::size_t>(id - 1, script_.size() - 1);
    serveOne(fd, script_[index], id);
    ::close(fd);
  }
}

void MySql8StandIn::serveOne(int fd, const StandInConnection& connection, std::uint32_t id) {
  StandInExchange exchange;
  exchange.offeredTls = connection.offersTls;
  // Kept whatever way the exchange ends.
  struct Keep {
    MySql8StandIn& server;
    StandInExchange& exchange;
    ~Keep() {
      // Runs on every return below. The link is declared later and so destroyed earlier, which
      // means nothing still appends to the record when it is copied.
      std::lock_guard lock(server.mutex_);
      server.exchanges_.push_back(exchange);
    }
  } keep{*this, exchange};
  Link link(fd, stopPipe_[0], exchange.received);

  // A fresh nonce of printable bytes, as the server makes them.
  std::array<unsigned char, 20> random{};
  RAND_bytes(random.data(), static_cast<int>(random.size()));
  std::string nonce;
  // Maps each byte into 0x21 to 0x7e, for example 200 to 0x2d, so the nonce never holds a NUL that
  // a client could take for its end.
  for (unsigned char byte : random) nonce += static_cast<char>(0x21 + byte % 94);

  const std::uint32_t capabilities =
      connection.offersTls ? serverCapabilities : serverCapabilities & ~clientSsl;
  // The literal is split because a hex escape takes in all the hex digits after it, and the 8 of
  // the version would become part of it.
  std::string greeting =
      "\x0a"
      "8.0.36";
  greeting += '\0';
  greeting += uint16(id & 0xffff) + uint16(id >> 16);
  // The nonce travels in two pieces, 8 bytes here and 12 near the end; the length byte between
  // them says 21 because it counts the closing NUL.
  greeting += nonce.substr(0, 8);
  greeting += '\0';
  // The flags are split too: the low half goes here, the high half after the character set and
  // status.
  greeting += uint16(capabilities & 0xffff);
  greeting += '\xff';  // utf8mb4_0900_ai_ci
  greeting += uint16(0x0002);
  greeting += uint16(capabilities >> 16);
  greeting += static_cast<char>(nonce.size() + 1);
  greeting += std::string(10, '\0');
  greeting += nonce.substr(8);
  greeting += '\0';
  greeting += "caching_sha2_password";
  greeting += '\0';
  if (!link.writePacket(0, greeting)) return;

  auto packet = link.readPacket();
  if (!packet) return;  // a client that only read the greeting
  // A request for TLS is a login cut off after its fixed 32 bytes. The client then sends the full
  // login again over TLS, and that one is parsed. Asking when TLS was not offered ends the
  // connection.
  if (packet->payload.size() == 32 && (readUint32(packet->payload) & clientSsl)) {
    if (!connection.offersTls || !link.startTls(keys_->tlsContext())) return;
    exchange.tls = true;
    packet = link.readPacket();
    if (!packet) return;
  }
  const auto request = parseLoginRequest(packet->payload);
  if (!request) return;
  // Numbering continues from the client's last packet: a login with sequence 1 is answered with 2,
  // and one after a TLS request, with sequence 2, is answered with 3.
  unsigned char sequence = packet->sequence + 1;
  const auto reply = [&](std::string_view payload) {
    return link.writePacket(sequence++, payload);
  };
  const auto next = [&]() -> std::optional<std::string> {
    auto got = link.readPacket();
    if (!got) return std::nullopt;
    sequence = got->sequence + 1;
    return std::move(got->payload);
  };

  // The account's method, switched to when the client answered another.
  const std::string method = methodName(connection.method);
  std::string answer = request->authData;
  if (request->method != method) {
    // The switch request is 0xfe, the method's name and, except for clear text, the greeting's
    // nonce again. The client's next packet replaces the answer from its login.
    std::string change = "\xfe" + method;
    change += '\0';
    if (connection.method != StandInMethod::clearText) {
      change += nonce;
      change += '\0';
    }
    if (!reply(change)) return;
    auto switched = next();
    if (!switched) return;
    answer = std::move(*switched);
  }

  const std::string passwordWithNul = password_ + '\0';
  // The password as a SHA-2 method receives it without TLS: RSA-encrypted
  // after the client asked for the key, XORed with the nonce.
  const auto rsaPassword = [&](unsigned char keyRequest,
                               std::string received) -> std::optional<std::string> {
    // A packet that is just the request byte asks for the key; anything else is taken as the
    // cipher text of a client that already has the key. No value means the connection broke, while
    // an empty string means a wrong password, since the expected text has at least its NUL.
    if (received == std::string(1, static_cast<char>(keyRequest))) {
      exchange.publicKeyRequested = true;
      if (!reply(static_cast<char>(authMoreData) + keys_->publicPem())) return std::nullopt;
      auto encrypted = next();
      if (!encrypted) return std::nullopt;
      received = std::move(*encrypted);
    }
    auto plain = keys_->decrypt(received);
    if (!plain) return std::string();  // whatever came, it was not the password
    // The nonce repeats for long passwords: byte 20 is XORed with nonce[0] again.
    for (std::size_t i = 0; i < plain->size(); ++i) (*plain)[i] ^= nonce[i % nonce.size()];
    return plain;
  };

  bool passwordMatches = false;
  switch (connection.method) {
    case StandInMethod::cachingSha2Fast:
      passwordMatches = answer == cachingSha2Scramble(password_, nonce);
      // The fast-path byte precedes the OK packet. A mismatch goes straight to the denial, without
      // a request for the full password.
      if (passwordMatches && !reply(std::string{static_cast<char>(authMoreData),
                                                static_cast<char>(fastAuthSuccess)})) {
        return;
      }
      break;
    case StandInMethod::cachingSha2Full: {
      // The first answer is the scramble; the cache misses whatever it is.
      if (answer.size() != 32 && !answer.empty()) break;
      if (!reply(std::string{static_cast<char>(authMoreData),
                             static_cast<char>(performFullAuthentication)})) {
        return;
      }
      auto full = next();
      if (!full) return;
      // TLS already hides the password, so the client sends it as it is; without TLS it must go
      // through the RSA step.
      if (exchange.tls) {
        passwordMatches = *full == passwordWithNul;
      } else {
        auto password = rsaPassword(cachingSha2KeyRequest, std::move(*full));
        if (!password) return;
        passwordMatches = *password == passwordWithNul;
      }
      break;
    }
    case StandInMethod::sha256:
      // This method has no scramble: the answer itself is the password under TLS, and otherwise
      // the key request or the cipher text.
      if (exchange.tls) {
        passwordMatches = answer == passwordWithNul;
      } else {
        auto password = rsaPassword(sha256KeyRequest, std::move(answer));
        if (!password) return;
        passwordMatches = *password == passwordWithNul;
      }
      break;
    case StandInMethod::clearText:
      // Compared the same way with TLS or without; exchange.tls records which it was.
      passwordMatches = answer == passwordWithNul;
      break;
  }
  if (!passwordMatches) {
    (void)reply(accessDenied(request->user));
    return;
  }
  // Set before the OK is sent, so a client that leaves without reading it still counts as logged
  // in.
  exchange.loggedIn = true;
  if (!reply(okPacket())) return;

  // Every command after the login is answered with OK, until the client
  // quits or goes.
  for (;;) {
    auto command = link.readPacket();
    if (!command || command->payload.empty() ||
        static_cast<unsigned char>(command->payload[0]) == comQuit) {
      return;
    }
    // Each command starts its own numbering, so the answer follows the command's sequence and not
    // the login's counter.
    if (!link.writePacket(command->sequence + 1, okPacket())) return;
  }
}
