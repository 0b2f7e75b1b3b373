#pragma once
// The input file's bytes, counted for the status line as they are read.

#include <memory>
#include <utility>

#include "platform/byte_source.h"
#include "status/progress.h"

// Passes reads through to `inner` and adds each one's length to the current
// step's bytes; free of cost when the status line is off.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(std::unique_ptr<ByteSource> inner) : inner_(std::move(inner)) {}

  [[nodiscard]] Result<std::size_t> read(std::span<char> buffer) override {
    auto n = inner_->read(buffer);
    if (n) progressBytes(*n);
    return n;
  }

 private:
  std::unique_ptr<ByteSource> inner_;
};
