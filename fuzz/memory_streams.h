#pragma once
// In-memory byte streams for the fuzz targets: a source that hands out its
// bytes in chunks of a chosen size, so that every refill path of a reader
// is taken, and a sink that collects what it is given.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "platform/byte_sink.h"
#include "platform/byte_source.h"

class ChunkedSource final : public ByteSource {
 public:
  // Serves `bytes` (which must outlive the source) at most `chunk` (>= 1)
  // bytes per read.
  ChunkedSource(std::string_view bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}

  Result<std::size_t> read(std::span<char> buffer) override {
    const std::size_t n = std::min({buffer.size(), chunk_, bytes_.size()});
    if (n > 0) std::memcpy(buffer.data(), bytes_.data(), n);
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
  std::size_t chunk_;
};

class StringSink final : public ByteSink {
 public:
  Status write(std::span<const char> data) override {
    bytes.append(data.data(), data.size());
    return {};
  }

  std::string bytes;
};
