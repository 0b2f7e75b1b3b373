#pragma once
// The two authentication methods that may put the password itself on the
// wire, supplied to the client library in place of its own:
// caching_sha2_password and mysql_clear_password.
//
// The library's caching_sha2_password sends the password in clear, on full
// authentication, whenever TLS was asked for, whether or not the server
// offered it on this connection: under tls=preferred or a fallback to
// plaintext it leaks the password to a server without TLS. These methods
// decide from the connection itself: the password goes in clear only
// inside TLS or over a unix socket (which a MySQL server counts as secure
// and where it expects it so); otherwise caching_sha2_password asks the
// server for its RSA key and sends the password encrypted with it, and
// mysql_clear_password refuses unless the DSN allows clear-text passwords.
// Where the DSN demands TLS and the connection has none, both refuse before
// anything of the login is sent.

#include "db/client_handles.h"

// How the password may leave on one connection.
struct LoginPolicy {
  bool tlsRequired = false;       // no login without TLS
  bool clearTextAllowed = false;  // allowCleartextPasswords
};

// Puts the two methods in the library's place, once per process; later
// calls repeat the first one's outcome. False when the library had already
// loaded a method of that name (a connection opened before, outside this
// layer), in which case the library's own methods answer.
[[nodiscard]] bool installLoginMethods();

// Gives `mysql`, before it connects, the policy the methods follow on it.
// Without one they follow the strictest sending rules with no TLS demanded.
// False when the library refuses the option.
[[nodiscard]] bool setLoginPolicy(MYSQL* mysql, LoginPolicy policy);

// The text with which mysql_clear_password refuses when the DSN does not
// allow clear-text passwords (the Go MySQL driver's wording).
inline constexpr const char* clearTextRefusedText =
    "this user requires clear text authentication. If you still want to use it, please add "
    "'allowCleartextPasswords=1' to your DSN";
