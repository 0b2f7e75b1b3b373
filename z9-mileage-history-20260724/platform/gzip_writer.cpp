#include "platform/gzip_writer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace {

constexpr std::size_t kOutputBlock = 64 * 1024;
constexpr std::size_t kTrailerSize = 8;
constexpr int kLevel = 6;
constexpr int kMemLevel = 8;

// ID1 ID2, method deflate, no flags, time 0, extra flags 0, OS unknown.
constexpr unsigned char kHeader[10] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff};

// Keeps each deflate call within the 32-bit avail_in.
constexpr std::size_t kMaxStep = std::size_t{1} << 30;

// Failures of zlib itself, such as lack of memory.
Error deflaterFailure(const z_stream& stream, int code) {
  return Error{fmt::format("flate: {}", stream.msg != nullptr ? stream.msg : ::zError(code))};
}

void putLittleEndian32(unsigned char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

// The slack after a full block leaves room for the trailer at any point.
GzipWriter::GzipWriter(ByteSink& sink) : sink_(sink), output_(kOutputBlock + kTrailerSize) {}

GzipWriter::~GzipWriter() {
  if (streamReady_) ::deflateEnd(&stream_);
}

Result<std::unique_ptr<GzipWriter>> GzipWriter::create(ByteSink& sink) {
  std::unique_ptr<GzipWriter> writer(new GzipWriter(sink));
  // Negative window bits select raw deflate: the gzip framing is written here.
  const int code =
      ::deflateInit2(&writer->stream_, kLevel, Z_DEFLATED, -MAX_WBITS, kMemLevel, Z_DEFAULT_STRATEGY);
  if (code != Z_OK) return failure(deflaterFailure(writer->stream_, code));
  writer->streamReady_ = true;
  std::memcpy(writer->output_.data(), kHeader, sizeof kHeader);
  writer->used_ = sizeof kHeader;
  return writer;
}

Status GzipWriter::write(std::span<const char> data) {
  if (error_) return failure(*error_);
  if (closed_) return failure("flate: closed writer");
  crc_ = static_cast<std::uint32_t>(
      ::crc32_z(crc_, reinterpret_cast<const unsigned char*>(data.data()), data.size()));
  size_ += static_cast<std::uint32_t>(data.size());
  while (!data.empty()) {
    const std::size_t step = std::min(data.size(), kMaxStep);
    if (auto done = compress(data.first(step), Z_NO_FLUSH); !done) return done;
    data = data.subspan(step);
  }
  return {};
}

Status GzipWriter::close() {
  if (error_) return failure(*error_);
  if (closed_) return {};
  closed_ = true;
  if (auto done = compress({}, Z_FINISH); !done) return done;
  putLittleEndian32(output_.data() + used_, crc_);
  putLittleEndian32(output_.data() + used_ + 4, size_);
  used_ += kTrailerSize;
  return drain();
}

Status GzipWriter::compress(std::span<const char> data, int flush) {
  // zlib never writes through next_in; its type just lacks the const.
  stream_.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(data.data()));
  stream_.avail_in = static_cast<uInt>(data.size());
  for (;;) {
    stream_.next_out = output_.data() + used_;
    stream_.avail_out = static_cast<uInt>(kOutputBlock - used_);
    const int code = ::deflate(&stream_, flush);
    used_ = kOutputBlock - stream_.avail_out;
    if (code == Z_STREAM_END) return {};
    if (code != Z_OK && code != Z_BUF_ERROR) return keep(deflaterFailure(stream_, code));
    if (stream_.avail_out == 0) {
      if (auto drained = drain(); !drained) return drained;
      continue;
    }
    // With room left over, deflate has taken every input byte.
    if (flush == Z_NO_FLUSH && stream_.avail_in == 0) return {};
    return keep(deflaterFailure(stream_, code));
  }
}

Status GzipWriter::drain() {
  if (used_ == 0) return {};
  auto written = sink_.write(std::span<const char>(reinterpret_cast<const char*>(output_.data()), used_));
  used_ = 0;
  if (!written) return keep(std::move(written.error()));
  return {};
}

Status GzipWriter::keep(Error error) {
  error_ = error;
  return failure(std::move(error));
}
