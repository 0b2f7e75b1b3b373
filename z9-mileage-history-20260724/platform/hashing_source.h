#pragma once
// Hands on every byte read from another source and feeds it into a SHA-256,
// so that a file's digest is known once it has been read, without a second
// pass.

#include <span>

#include "platform/byte_source.h"
#include "platform/sha256.h"

class HashingSource final : public ByteSource {
 public:
  // Both must outlive the source.
  HashingSource(ByteSource& next, Sha256& hash) : next_(next), hash_(hash) {}

  [[nodiscard]] Result<std::size_t> read(std::span<char> buffer) override {
    auto n = next_.read(buffer);
    if (n) hash_.update(buffer.first(*n));
    return n;
  }

 private:
  ByteSource& next_;
  Sha256& hash_;
};
