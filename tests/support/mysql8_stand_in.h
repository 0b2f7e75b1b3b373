#pragma once
// A loopback server that greets and authenticates as MySQL 8.0.36 does, for
// tests of what a client sends while it logs in. It serves one connection
// at a time on 127.0.0.1, each as the next entry of its script says: with
// or without TLS offered, and with one account method. After a login it
// answers every command with OK. It keeps every byte each client sent, as
// it arrived on the wire (TLS records stay encrypted), so a test can look
// for the password in them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class StandInKeys;

// How the account logs in: the ways a MySQL 8 server may ask for the
// password.
enum class StandInMethod {
  cachingSha2Fast,  // caching_sha2_password with the account in the server's cache
  cachingSha2Full,  // caching_sha2_password asking for full authentication
  sha256,           // a switch to sha256_password
  clearText,        // a switch to mysql_clear_password
};

struct StandInConnection {
  bool offersTls = false;
  StandInMethod method = StandInMethod::cachingSha2Fast;
};

// What happened on one connection.
struct StandInExchange {
  bool offeredTls = false;
  bool tls = false;                 // the TLS handshake completed
  bool publicKeyRequested = false;  // the client asked for the RSA key
  bool loggedIn = false;            // the password checked out
  std::string received;             // every byte from the client, raw
};

class MySql8StandIn {
 public:
  // Serves connection i as script[i], and every connection after the last
  // entry as the last. `password` is the account's; any user name is taken.
  MySql8StandIn(std::vector<StandInConnection> script, std::string password);
  ~MySql8StandIn();
  MySql8StandIn(const MySql8StandIn&) = delete;
  MySql8StandIn& operator=(const MySql8StandIn&) = delete;

  [[nodiscard]] unsigned port() const { return port_; }

  // Stops accepting, waits for the connection in hand to end, and returns
  // what happened on every connection, in order. A client still connected
  // must have closed first.
  [[nodiscard]] std::vector<StandInExchange> finish();

 private:
  void serve();
  void serveOne(int fd, const StandInConnection& connection, std::uint32_t id);

  std::vector<StandInConnection> script_;
  std::string password_;
  std::shared_ptr<const StandInKeys> keys_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  unsigned port_ = 0;
  std::mutex mutex_;
  std::vector<StandInExchange> exchanges_;
  std::thread thread_;
};
