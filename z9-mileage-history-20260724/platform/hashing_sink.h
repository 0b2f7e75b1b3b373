#pragma once
// Passes every byte on to another sink and into a SHA-256, so that a file's
// digest is known when it is written, without reading it back.

#include <span>

#include "platform/byte_sink.h"
#include "platform/sha256.h"

class HashingSink final : public ByteSink {
 public:
  // Both must outlive the sink.
  HashingSink(ByteSink& next, Sha256& hash) : next_(next), hash_(hash) {}

  // Hashes only what the next sink took: after a failure the digest is of
  // no use anyway.
  [[nodiscard]] Status write(std::span<const char> data) override {
    if (auto written = next_.write(data); !written) return written;
    hash_.update(data);
    return {};
  }

 private:
  ByteSink& next_;
  Sha256& hash_;
};
