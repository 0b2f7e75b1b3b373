#include "db/login_methods.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysql/plugin_auth.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

// An authentication plugin's declaration, laid out as the library's
// mysql/client_plugin.h declares it (a header the Debian package cannot
// compile: it includes one the package leaves out).
struct AuthenticationPlugin {
  int type;
  unsigned int interfaceVersion;
  const char* name;
  const char* author;
  const char* description;
  unsigned int version[3];
  const char* license;
  void* mysqlApi;
  int (*init)(char*, size_t, int, va_list);
  int (*deinit)();
  int (*options)(const char*, const void*);
  int (*authenticateUser)(MYSQL_PLUGIN_VIO*, MYSQL*);
};
constexpr int authenticationPluginType = 2;                 // MYSQL_CLIENT_AUTHENTICATION_PLUGIN
constexpr unsigned authenticationPluginInterface = 0x0100;  // its interface version

constexpr char policyKey[] = "z9.login_policy";

// caching_sha2_password's nonce, which the server sends NUL-terminated.
constexpr std::size_t nonceLength = 20;
constexpr std::size_t scrambleLength = 32;
constexpr unsigned char requestPublicKey = 0x02;
constexpr unsigned char fastAuthSuccess = 0x03;
constexpr unsigned char performFullAuthentication = 0x04;

constexpr std::string_view noTlsText = "TLS requested but server does not support TLS";

// One policy per combination, so that a handle holds a pointer that never
// dangles.
constexpr std::array<LoginPolicy, 4> policies = {LoginPolicy{false, false},
                                                 LoginPolicy{false, true}, LoginPolicy{true, false},
                                                 LoginPolicy{true, true}};

const LoginPolicy& policyOf(MYSQL* mysql) {
  void* data = nullptr;
  if (mysql_get_optionv(mysql, MARIADB_OPT_USERDATA, const_cast<char*>(policyKey), &data) != 0 ||
      data == nullptr) {
    return policies[0];
  }
  return *static_cast<const LoginPolicy*>(data);
}

// Fails the login with the client's own error, which the library keeps.
int refuse(MYSQL* mysql, unsigned code, std::string_view text) {
  mysql->net.last_errno = code;
  const std::size_t size = std::min(text.size(), sizeof(mysql->net.last_error) - 1);
  std::memcpy(mysql->net.last_error, text.data(), size);
  mysql->net.last_error[size] = '\0';
  std::memcpy(mysql->net.sqlstate, "HY000", sizeof("HY000"));
  return CR_ERROR;
}

// Whether TLS protects the connection. The library starts TLS, when the
// server offered it, as the login's first packet goes out, so before that
// only the server's greeting tells whether it may come at all.
bool tlsEstablished(MYSQL* mysql) { return mysql_get_ssl_cipher(mysql) != nullptr; }
bool tlsOffered(MYSQL* mysql) { return (mysql->server_capabilities & CLIENT_SSL) != 0; }

// A unix socket, which a MySQL server counts as secure: it expects the
// password in clear there and sends no RSA key.
bool overUnixSocket(MYSQL_PLUGIN_VIO* vio) {
  MYSQL_PLUGIN_VIO_INFO info{};
  vio->info(vio, &info);
  return info.protocol == MYSQL_PLUGIN_VIO_INFO::MYSQL_VIO_SOCKET;
}

std::string_view passwordOf(MYSQL* mysql) {
  return mysql->passwd != nullptr ? std::string_view(mysql->passwd) : std::string_view();
}

// The password with its terminating NUL, as both methods send it.
int sendPassword(MYSQL_PLUGIN_VIO* vio, std::string_view password) {
  const std::string bytes = std::string(password) + '\0';
  return vio->write_packet(vio, reinterpret_cast<const unsigned char*>(bytes.data()),
                           static_cast<int>(bytes.size()))
             ? CR_ERROR
             : CR_OK;
}

using Digest = std::array<unsigned char, scrambleLength>;

bool sha256(std::string_view first, std::string_view second, Digest& out) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  unsigned size = 0;
  return context != nullptr && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1 &&
         EVP_DigestUpdate(context.get(), first.data(), first.size()) == 1 &&
         EVP_DigestUpdate(context.get(), second.data(), second.size()) == 1 &&
         EVP_DigestFinal_ex(context.get(), out.data(), &size) == 1 && size == out.size();
}

std::string_view view(const Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

// SHA256(password) XOR SHA256(SHA256(SHA256(password)) + nonce): proves the
// password to a server that holds it in its cache, and reveals nothing of it.
bool scramble(std::string_view password, std::string_view nonce, Digest& out) {
  Digest once{};
  Digest twice{};
  if (!sha256(password, {}, once) || !sha256(view(once), {}, twice) ||
      !sha256(view(twice), nonce, out)) {
    return false;
  }
  for (std::size_t i = 0; i < out.size(); ++i) out[i] ^= once[i];
  return true;
}

// The password and its NUL, XORed with the nonce and encrypted with the
// server's RSA key (OAEP padding), as MySQL's server decrypts it. Empty when
// the key does not read or the password does not fit it.
std::string encryptPassword(std::string_view password, std::string_view nonce,
                            std::string_view publicKeyPem) {
  std::string plain = std::string(password) + '\0';
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] ^= nonce[i % nonce.size()];

  std::unique_ptr<BIO, decltype(&BIO_free)> pem(
      BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())), &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      pem ? PEM_read_bio_PUBKEY(pem.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
  std::string cipher;
  if (key) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new(key.get(), nullptr), &EVP_PKEY_CTX_free);
    const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
    std::size_t size = 0;
    if (context && EVP_PKEY_encrypt_init(context.get()) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) == 1 &&
        EVP_PKEY_encrypt(context.get(), nullptr, &size, in, plain.size()) == 1) {
      cipher.resize(size);
      if (EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(cipher.data()), &size,
                           in, plain.size()) == 1) {
        cipher.resize(size);
      } else {
        cipher.clear();
      }
    }
  }
  OPENSSL_cleanse(plain.data(), plain.size());
  ERR_clear_error();
  return cipher;
}

int cachingSha2Password(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql) {
  unsigned char* packet = nullptr;
  int length = vio->read_packet(vio, &packet);
  if (length < 0) return CR_ERROR;
  if (static_cast<std::size_t>(length) != nonceLength + 1) return CR_SERVER_HANDSHAKE_ERR;
  // The packet lives in the library's buffer, which the next read reuses.
  const std::string nonce(reinterpret_cast<const char*>(packet), nonceLength);

  const bool tlsRequired = policyOf(mysql).tlsRequired;
  // Nothing of the login has been sent yet: the first write carries it.
  if (tlsRequired && !tlsOffered(mysql)) return refuse(mysql, CR_SSL_CONNECTION_ERROR, noTlsText);
  const std::string_view password = passwordOf(mysql);
  if (password.empty()) return vio->write_packet(vio, nullptr, 0) ? CR_ERROR : CR_OK;

  Digest proof{};
  if (!scramble(password, nonce, proof))
    return refuse(mysql, CR_AUTH_PLUGIN_ERR, "SHA-256 unavailable");
  if (vio->write_packet(vio, proof.data(), static_cast<int>(proof.size()))) return CR_ERROR;
  // Only now is it known whether TLS was established.
  const bool tls = tlsEstablished(mysql);
  if (tlsRequired && !tls) return refuse(mysql, CR_SSL_CONNECTION_ERROR, noTlsText);
  length = vio->read_packet(vio, &packet);
  if (length < 0) return CR_ERROR;
  if (length == 1 && packet[0] == fastAuthSuccess) return CR_OK;
  if (length != 1 || packet[0] != performFullAuthentication) return CR_SERVER_HANDSHAKE_ERR;

  // Full authentication: the server needs the password itself.
  if (tls || overUnixSocket(vio)) return sendPassword(vio, password);
  if (vio->write_packet(vio, &requestPublicKey, 1)) return CR_ERROR;
  length = vio->read_packet(vio, &packet);
  if (length < 0) return CR_ERROR;
  const std::string encrypted = encryptPassword(
      password, nonce,
      std::string_view(reinterpret_cast<const char*>(packet), static_cast<std::size_t>(length)));
  if (encrypted.empty()) {
    return refuse(mysql, CR_AUTH_PLUGIN_ERR, "Couldn't read RSA public key from server");
  }
  return vio->write_packet(vio, reinterpret_cast<const unsigned char*>(encrypted.data()),
                           static_cast<int>(encrypted.size()))
             ? CR_ERROR
             : CR_OK;
}

// The server switches to this method after the login's first packet, by
// which time TLS is established or not.
int mysqlClearPassword(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql) {
  const LoginPolicy& policy = policyOf(mysql);
  if (!policy.clearTextAllowed) return refuse(mysql, CR_AUTH_PLUGIN_ERR, clearTextRefusedText);
  if (policy.tlsRequired && !tlsEstablished(mysql)) {
    return refuse(mysql, CR_SSL_CONNECTION_ERROR, noTlsText);
  }
  return sendPassword(vio, passwordOf(mysql));
}

AuthenticationPlugin cachingSha2Method = {
    authenticationPluginType,
    authenticationPluginInterface,
    "caching_sha2_password",
    "z9-mileage-history-20260724",
    "caching_sha2_password that sends the password in clear only inside TLS",
    {1, 0, 0},
    "MIT",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    cachingSha2Password,
};

AuthenticationPlugin clearPasswordMethod = {
    authenticationPluginType,
    authenticationPluginInterface,
    "mysql_clear_password",
    "z9-mileage-history-20260724",
    "mysql_clear_password only where the DSN allows clear-text passwords",
    {1, 0, 0},
    "MIT",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    mysqlClearPassword,
};

bool install() {
  // The library's plugin registry is set up by its first handle.
  MYSQL* mysql = mysql_init(nullptr);
  if (mysql == nullptr) return false;
  bool installed = true;
  for (auto* method : {&cachingSha2Method, &clearPasswordMethod}) {
    auto* plugin = reinterpret_cast<st_mysql_client_plugin*>(method);
    if (mysql_client_register_plugin(mysql, plugin) == nullptr) installed = false;
  }
  mysql_close(mysql);
  return installed;
}

}  // namespace

bool installLoginMethods() {
  static const bool installed = install();
  return installed;
}

bool setLoginPolicy(MYSQL* mysql, LoginPolicy policy) {
  const LoginPolicy& held =
      policies[(policy.tlsRequired ? 2 : 0) + (policy.clearTextAllowed ? 1 : 0)];
  return mysql_optionsv(mysql, MARIADB_OPT_USERDATA, const_cast<char*>(policyKey),
                        const_cast<LoginPolicy*>(&held)) == 0;
}
