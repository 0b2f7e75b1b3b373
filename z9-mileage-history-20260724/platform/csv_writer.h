#pragma once
// Writes comma-separated records after RFC 4180, each ending in a single LF.
//
// A field is quoted when it holds a comma, a double quote, a CR or an LF,
// when its first rune is Unicode white space, or when it is exactly `\.`;
// the empty field never is. Inside quotes a double quote is doubled and
// nothing else is escaped. The caller decides how a NULL is spelled.
//
// Output goes through a 4096-byte buffer to the sink. The first failure of
// the sink is kept: every later write and flush returns it without calling
// the sink again.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

class CsvWriter {
 public:
  // Receives the buffered bytes in order; a failure is returned as is.
  using Sink = std::function<Status(std::string_view)>;

  explicit CsvWriter(Sink sink);

  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  // Appends one record. Bytes may stay in the buffer until flush().
  [[nodiscard]] Status writeRecord(std::span<const std::string_view> fields);
  [[nodiscard]] Status writeRecord(std::span<const std::string> fields);

  // Hands every buffered byte to the sink. The buffer is not flushed on
  // destruction: the caller decides what a late failure means.
  [[nodiscard]] Status flush();

  // The first failure of any write or flush so far, or success.
  [[nodiscard]] Status error() const;

 private:
  static constexpr std::size_t kBufferSize = 4096;

  void put(std::string_view bytes);
  void put(char byte);
  void putField(std::string_view field);
  void drain();
  template <class Text>
  Status writeFields(std::span<const Text> fields);

  Sink sink_;
  std::string buffer_;
  std::optional<Error> error_;
};
