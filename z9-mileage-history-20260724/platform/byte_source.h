#pragma once
// A readable byte stream: a file, or a decoder layered on one.

#include <cstddef>
#include <span>

#include "platform/error.h"

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Fills the front of `buffer` and returns how many bytes it wrote; 0 means
  // the end of the stream. Bytes decoded before a failure are delivered
  // first; the failure comes from the next call and from every call after it.
  [[nodiscard]] virtual Result<std::size_t> read(std::span<char> buffer) = 0;
};
