#pragma once
// Writes one gzip member (RFC 1952) to a sink: a fixed header (no name,
// comment or extra field, time 0, extra flags 0, OS 255), the data as raw
// deflate at level 6, then the CRC-32 and length of the data.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <zlib.h>

#include "platform/byte_sink.h"

class GzipWriter final : public ByteSink {
 public:
  // `sink` must outlive the writer, which neither syncs nor closes it.
  [[nodiscard]] static Result<std::unique_ptr<GzipWriter>> create(ByteSink& sink);

  // Ends the deflate stream without writing anything more: a writer that
  // was not closed leaves a cut-off member behind.
  ~GzipWriter() override;
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  // Compresses `data`; the output reaches the sink in large blocks. The first
  // failure, a failure of the sink passed through unchanged, is kept and
  // returned by every later write and close without touching the sink.
  [[nodiscard]] Status write(std::span<const char> data) override;

  // Writes the last deflate block and the trailer. A second close does
  // nothing: it succeeds, or returns the kept failure again.
  [[nodiscard]] Status close();

 private:
  explicit GzipWriter(ByteSink& sink);

  [[nodiscard]] Status compress(std::span<const char> data, int flush);
  // Hands the buffered output to the sink.
  [[nodiscard]] Status drain();
  [[nodiscard]] Status keep(Error error);

  ByteSink& sink_;
  std::vector<unsigned char> output_;
  std::size_t used_ = 0;

  z_stream stream_{};
  bool streamReady_ = false;

  std::uint32_t crc_ = 0;
  std::uint32_t size_ = 0;
  bool closed_ = false;
  std::optional<Error> error_;
};
