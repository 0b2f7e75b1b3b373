// What leaves the client while it logs in to a server that greets and
// authenticates as MySQL 8 does: whatever the DSN asks and whatever the
// server offers, the password never crosses a connection without TLS in
// clear, unless the DSN allows clear-text passwords and the server asks for
// one. A stand-in server keeps every byte the client sends.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "db/db_client.h"
#include "db/dsn.h"
#include "mysql8_stand_in.h"

namespace {

using namespace std::chrono_literals;

constexpr std::string_view password = "Pl41nText-Secret";
constexpr std::string_view noTlsText = "TLS requested but server does not support TLS";
constexpr std::string_view clearTextRefusedText =
    "this user requires clear text authentication. If you still want to use it, please add "
    "'allowCleartextPasswords=1' to your DSN";

// What a DSN makes of a server that offers TLS on the connection that logs
// in, and of one that does not.
enum class Outcome { plain, encrypted, refusedNoTls, refusedCertificate };

struct DsnOptions {
  std::string params;
  bool clearTextAllowed;
  // The connection that logs in comes after one that reads the server's
  // greeting alone and needs TLS offered there too.
  bool probesFirst;
  Outcome whenOffered;
  Outcome whenNotOffered;
};

const char* methodName(StandInMethod method) {
  switch (method) {
    case StandInMethod::cachingSha2Fast:
      return "caching_sha2_password, cached";
    case StandInMethod::cachingSha2Full:
      return "caching_sha2_password, full authentication";
    case StandInMethod::sha256:
      return "sha256_password";
    case StandInMethod::clearText:
      return "mysql_clear_password";
  }
  return "";
}

bool carriesPassword(const StandInExchange& exchange) {
  return exchange.received.find(password) != std::string::npos;
}

// Logs in with `dsn` to a stand-in that offers TLS to the first connection
// or not, and to the later ones or not, and asks for the password by
// `method`; checks the outcome and every byte the client sent.
void checkLogin(const DsnOptions& dsn, bool firstOffers, bool laterOffer, StandInMethod method) {
  using enum Outcome;
  MySql8StandIn server({{firstOffers, method}, {laterOffer, method}}, std::string(password));

  // The outcome the DSN promises, and where the login takes place.
  Outcome expected = firstOffers ? dsn.whenOffered : dsn.whenNotOffered;
  if (dsn.probesFirst && firstOffers) expected = laterOffer ? dsn.whenOffered : dsn.whenNotOffered;
  const bool loginExpected = expected == plain || expected == encrypted;
  const bool methodRefused =
      method == StandInMethod::clearText && !dsn.clearTextAllowed && loginExpected;

  const std::string text = "standin:" + std::string(password) +
                           "@tcp(127.0.0.1:" + std::to_string(server.port()) + ")/fleet?" +
                           dsn.params;
  auto normalized = normalizedDSN(text);
  ASSERT_TRUE(normalized) << normalized.error().text;
  auto config = parseDSN(*normalized);
  ASSERT_TRUE(config) << config.error().text;
  bool encryptedLogin = false;
  {
    auto connection = Connection::open(*config, Deadline::after(20s));
    // Whatever the outcome, what was sent is checked below.
    if (loginExpected && !methodRefused) {
      EXPECT_TRUE(connection) << connection.error().text;
      encryptedLogin = connection && connection->encrypted();
      EXPECT_EQ(encryptedLogin, expected == encrypted);
    } else if (connection) {
      ADD_FAILURE() << "logged in";
    } else {
      const std::string& error = connection.error().text;
      if (methodRefused) {
        EXPECT_EQ(error, clearTextRefusedText);
      } else if (expected == refusedNoTls) {
        EXPECT_EQ(error, noTlsText);
      } else {
        EXPECT_NE(error.find("TLS"), std::string::npos) << error;
      }
    }
  }

  const std::vector<StandInExchange> exchanges = server.finish();
  int logins = 0;
  for (const StandInExchange& exchange : exchanges) {
    // The one way the password may cross in clear: a clear-text
    // method the DSN allows, on a connection without TLS.
    const bool clearAllowed =
        method == StandInMethod::clearText && dsn.clearTextAllowed && !exchange.tls;
    EXPECT_EQ(carriesPassword(exchange), clearAllowed && exchange.loggedIn)
        << "TLS offered: " << exchange.offeredTls << ", established: " << exchange.tls;
    if (exchange.loggedIn) {
      ++logins;
      EXPECT_EQ(exchange.tls, encryptedLogin);
      // Without TLS the SHA-2 methods encrypt the password with the
      // server's RSA key, which the client has to ask for.
      const bool sha2 = method != StandInMethod::clearText;
      const bool full = method != StandInMethod::cachingSha2Fast;
      EXPECT_EQ(exchange.publicKeyRequested, sha2 && full && !exchange.tls);
    }
  }
  EXPECT_EQ(logins, loginExpected && !methodRefused ? 1 : 0);
}

TEST(LoginSecrecy, NoPasswordInClearWithoutTls) {
  using enum Outcome;
  const std::vector<DsnOptions> dsns = {
      {"", false, false, plain, plain},
      {"allowCleartextPasswords=true", true, false, plain, plain},
      {"tls=preferred", false, false, encrypted, plain},
      {"tls=preferred&allowCleartextPasswords=true", true, false, encrypted, plain},
      {"tls=skip-verify&allowFallbackToPlaintext=true", false, false, encrypted, plain},
      {"tls=skip-verify&allowFallbackToPlaintext=true&allowCleartextPasswords=true", true, false,
       encrypted, plain},
      // Refused by the client for want of TLS, then tried without.
      {"tls=true&allowFallbackToPlaintext=true", false, false, refusedCertificate, plain},
      {"tls=skip-verify", false, true, encrypted, refusedNoTls},
      {"tls=skip-verify&allowCleartextPasswords=true", true, true, encrypted, refusedNoTls},
      {"tls=true", false, false, refusedCertificate, refusedNoTls},
  };
  // Whether the server offers TLS to the first connection and to the later
  // ones: a server can offer it to one connection and not the next.
  const std::vector<std::pair<bool, bool>> offers = {
      {false, false}, {true, false}, {false, true}, {true, true}};
  const std::vector<StandInMethod> methods = {StandInMethod::cachingSha2Fast,
                                              StandInMethod::cachingSha2Full, StandInMethod::sha256,
                                              StandInMethod::clearText};

  for (const DsnOptions& dsn : dsns) {
    for (const auto& [firstOffers, laterOffer] : offers) {
      for (const StandInMethod method : methods) {
        SCOPED_TRACE(::testing::Message()
                     << "DSN ?" << dsn.params
                     << ", TLS offered to the first connection: " << firstOffers
                     << ", to later ones: " << laterOffer << ", " << methodName(method));
        checkLogin(dsn, firstOffers, laterOffer, method);
      }
    }
  }
}

}  // namespace
