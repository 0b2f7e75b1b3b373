#pragma once
// Errors travel as values. An Error carries exactly the text the operator
// sees on the error line; layers below the run add nothing to it unless the
// run names a prefix.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

// What a caller may decide on besides the text. Most errors are only their
// text; a kind is set where the error is made, for the callers that branch.
enum class ErrorKind {
  other,
  tlsUnavailable,  // TLS was asked for and the server offers none
  interrupted,     // SIGINT or SIGTERM stopped the database call
  commitUnknown,   // the connection was lost while a COMMIT's answer was outstanding
  server,          // the server refused a statement: "Error %d (%s): %s"
};

struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::other;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

[[nodiscard]] inline std::unexpected<Error> failure(std::string text) {
  return std::unexpected(Error{std::move(text)});
}

[[nodiscard]] inline std::unexpected<Error> failure(std::string text, ErrorKind kind) {
  return std::unexpected(Error{std::move(text), kind});
}

[[nodiscard]] inline std::unexpected<Error> failure(Error error) {
  return std::unexpected(std::move(error));
}

// "prefix: inner", for the few steps that name a wrapping message. The
// kind stays the inner one's.
[[nodiscard]] inline Error wrapError(std::string_view prefix, const Error& inner) {
  std::string text;
  text.reserve(prefix.size() + 2 + inner.text.size());
  text.append(prefix).append(": ").append(inner.text);
  return Error{std::move(text), inner.kind};
}
