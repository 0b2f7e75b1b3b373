#pragma once
// A writable byte stream: a file, or an encoder layered on one.

#include <span>

#include "platform/error.h"

class ByteSink {
 public:
  virtual ~ByteSink() = default;

  // Takes all of `data` or fails; after a failure part of it may have been
  // written.
  [[nodiscard]] virtual Status write(std::span<const char> data) = 0;
};
