/*
 * Decodes concatenated gzip members with a small state machine over one input block. The read loop
 * runs one step per phase, header to data to trailer and back to header, until the caller's buffer
 * is full, the input ends at a member boundary or a step fails. Every step consumes input through
 * the next_in and avail_in of the same z_stream, so bytes read ahead in one phase are still there
 * for the next. The inflater has to be initialised before the first header is parsed, because
 * parsing ends by resetting it.
 */
#include "platform/gzip_source.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace {

// Large blocks keep the per-read cost of the underlying file negligible.
constexpr std::size_t kInputBlock = 128 * 1024;

constexpr unsigned char kFlagHeaderCrc = 1 << 1;
constexpr unsigned char kFlagExtra = 1 << 2;
constexpr unsigned char kFlagName = 1 << 3;
constexpr unsigned char kFlagComment = 1 << 4;

// A name or comment, its NUL included, may take at most this many bytes.
constexpr std::size_t kMaxHeaderString = 512;

Error invalidHeader() { return Error{"gzip: invalid header"}; }

std::uint32_t littleEndian32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Failures of zlib itself rather than of the data, such as lack of memory.
Error inflaterFailure(const z_stream& stream, int code) {
  return Error{fmt::format("flate: {}", stream.msg != nullptr ? stream.msg : ::zError(code))};
}

}  // namespace

GzipSource::GzipSource(std::unique_ptr<ByteSource> file) : file_(std::move(file)), input_(kInputBlock) {}

GzipSource::~GzipSource() {
  // The flag is set only once inflateInit2 has succeeded, so a failed open does not end a stream
  // that was never set up.
  if (streamReady_) ::inflateEnd(&stream_);
}

Result<std::unique_ptr<GzipSource>> GzipSource::open(std::unique_ptr<ByteSource> file) {
  std::unique_ptr<GzipSource> source(new GzipSource(std::move(file)));
  // Negative window bits select raw deflate: the gzip framing is parsed here.
  const int code = ::inflateInit2(&source->stream_, -MAX_WBITS);
  if (code != Z_OK) return failure(inflaterFailure(source->stream_, code));
  source->streamReady_ = true;
  if (auto header = source->readHeader(true); !header) return failure(std::move(header.error()));
  return source;
}

Result<std::size_t> GzipSource::read(std::span<char> buffer) {
  if (error_) return failure(*error_);
  std::size_t produced = 0;
  // One call may cross several members. When a member's data exactly fills the buffer, its trailer
  // is left for the next call, so a caller must read on until 0 to have the last checksum
  // verified.
  while (produced < buffer.size() && phase_ != Phase::end) {
    Status step;
    switch (phase_) {
      case Phase::header:
        step = readHeader(false);
        break;
      case Phase::data:
        step = inflateInto(buffer, produced);
        break;
      case Phase::trailer:
        step = readTrailer();
        break;
      case Phase::end:
        break;
    }
    if (!step) {
      // The step may have failed after bytes were decoded: with 300 produced, this call returns
      // 300 and the next one returns the error.
      error_ = std::move(step.error());
      break;
    }
  }
  if (produced == 0 && error_) return failure(*error_);
  return produced;
}

bool GzipSource::refill() {
  if (sourceDone_) return false;
  auto got = file_->read(std::span<char>(reinterpret_cast<char*>(input_.data()), input_.size()));
  if (!got) {
    sourceError_ = std::move(got.error());
    sourceDone_ = true;
    return false;
  }
  if (*got == 0) {
    sourceDone_ = true;
    return false;
  }
  // The block is overwritten from its start, so refill may be called only when avail_in is 0;
  // unread bytes would be lost otherwise.
  stream_.next_in = input_.data();
  stream_.avail_in = static_cast<uInt>(*got);
  return true;
}

std::size_t GzipSource::take(std::size_t count, unsigned char* out, uLong* crc) {
  std::size_t done = 0;
  while (done < count) {
    if (stream_.avail_in == 0 && !refill()) break;
    // A request may span blocks: with 3 bytes left and 10 wanted, the first pass takes 3 and the
    // next takes up to 7 from the refilled block.
    const std::size_t step = std::min<std::size_t>(count - done, stream_.avail_in);
    if (out != nullptr) std::memcpy(out + done, stream_.next_in, step);
    if (crc != nullptr) *crc = ::crc32_z(*crc, stream_.next_in, step);
    stream_.next_in += step;
    stream_.avail_in -= static_cast<uInt>(step);
    done += step;
  }
  return done;
}

Error GzipSource::shortInput() const { return sourceError_ ? *sourceError_ : Error{"unexpected EOF"}; }

Status GzipSource::readHeader(bool first) {
  unsigned char fixed[10];
  const std::size_t got = take(sizeof fixed, fixed, nullptr);
  // A failed read also yields 0 bytes, so sourceError_ is tested to keep a failure from passing as
  // a clean end.
  if (got == 0 && !sourceError_) {
    // Nothing after a complete member is the normal end; nothing at all is not.
    if (first) return failure("EOF");
    phase_ = Phase::end;
    return {};
  }
  if (got < sizeof fixed) return failure(shortInput());
  if (fixed[0] != 0x1f || fixed[1] != 0x8b || fixed[2] != Z_DEFLATED) return failure(invalidHeader());
  // Reserved flag bits are not checked, like the widely used decoders.
  const unsigned char flags = fixed[3];
  // The header CRC runs over the fixed bytes and each optional field, which must be consumed in
  // the order below because nothing else marks where one begins.
  uLong headerCrc = ::crc32_z(0, fixed, sizeof fixed);

  if (flags & kFlagExtra) {
    unsigned char lengthBytes[2];
    if (take(sizeof lengthBytes, lengthBytes, &headerCrc) < sizeof lengthBytes) return failure(shortInput());
    // Low byte first: 0x04 0x01 gives 4 + 256 = 260 bytes to skip.
    const std::size_t length = lengthBytes[0] | static_cast<std::size_t>(lengthBytes[1]) << 8;
    if (take(length, nullptr, &headerCrc) < length) return failure(shortInput());
  }
  if (flags & kFlagName) {
    if (auto skipped = skipHeaderString(headerCrc); !skipped) return skipped;
  }
  if (flags & kFlagComment) {
    if (auto skipped = skipHeaderString(headerCrc); !skipped) return skipped;
  }
  if (flags & kFlagHeaderCrc) {
    unsigned char stored[2];
    if (take(sizeof stored, stored, nullptr) < sizeof stored) return failure(shortInput());
    const uLong expected = stored[0] | static_cast<uLong>(stored[1]) << 8;
    // Only the low 16 bits of the CRC-32 are stored. The two stored bytes were taken with a null
    // crc, so they do not count towards it.
    if (expected != (headerCrc & 0xffff)) return failure(invalidHeader());
  }

  // Starts the member's data afresh; error offsets count from here.
  if (const int code = ::inflateReset(&stream_); code != Z_OK) return failure(inflaterFailure(stream_, code));
  // Both totals are per member. The reset leaves next_in and avail_in alone, so deflate data
  // already in the block is not lost.
  crc_ = 0;
  size_ = 0;
  phase_ = Phase::data;
  return {};
}

Status GzipSource::skipHeaderString(uLong& crc) {
  std::size_t length = 0;
  for (;;) {
    if (stream_.avail_in == 0 && !refill()) return failure(shortInput());
    // Capping the scan at what is left of the allowance accepts a NUL as byte 512 but fails after
    // 512 bytes without one, even when the string spans blocks.
    const std::size_t scan = std::min<std::size_t>(stream_.avail_in, kMaxHeaderString - length);
    const auto* nul = static_cast<const unsigned char*>(std::memchr(stream_.next_in, 0, scan));
    const std::size_t step = nul != nullptr ? static_cast<std::size_t>(nul - stream_.next_in) + 1 : scan;
    crc = ::crc32_z(crc, stream_.next_in, step);
    stream_.next_in += step;
    stream_.avail_in -= static_cast<uInt>(step);
    length += step;
    if (nul != nullptr) return {};
    if (length == kMaxHeaderString) return failure(invalidHeader());
  }
}

Status GzipSource::inflateInto(std::span<char> buffer, std::size_t& produced) {
  auto* out = reinterpret_cast<unsigned char*>(buffer.data());
  while (produced < buffer.size()) {
    const auto room =
        static_cast<uInt>(std::min<std::size_t>(buffer.size() - produced, std::numeric_limits<uInt>::max()));
    stream_.next_out = out + produced;
    stream_.avail_out = room;
    const int code = ::inflate(&stream_, Z_NO_FLUSH);
    const std::size_t got = room - stream_.avail_out;
    crc_ = static_cast<std::uint32_t>(::crc32_z(crc_, out + produced, got));
    // Wraps modulo 2^32, as the trailer's length field does: a 5 GiB member is recorded as 1 GiB.
    size_ += static_cast<std::uint32_t>(got);
    produced += got;
    switch (code) {
      case Z_STREAM_END:
        // Input left after the last deflate block stays in avail_in, where the trailer is read
        // next.
        phase_ = Phase::trailer;
        return {};
      case Z_DATA_ERROR:
        // total_in counts the bytes inflate had taken when it found the fault.
        return failure(fmt::format("flate: corrupt input before offset {}", stream_.total_in));
      case Z_OK:
      case Z_BUF_ERROR:
        // A full output window is no error; the loop condition decides whether the buffer has room
        // for another round.
        if (stream_.avail_out == 0) break;
        // Inflate stops short of a full buffer only once the input is used up.
        if (stream_.avail_in != 0) return failure(inflaterFailure(stream_, code));
        if (!refill()) return failure(shortInput());
        break;
      default:
        return failure(inflaterFailure(stream_, code));
    }
  }
  return {};
}

Status GzipSource::readTrailer() {
  unsigned char trailer[8];
  if (take(sizeof trailer, trailer, nullptr) < sizeof trailer) return failure(shortInput());
  // CRC first, then length, both compared with totals taken over the decoded bytes.
  if (littleEndian32(trailer) != crc_ || littleEndian32(trailer + 4) != size_) {
    return failure("gzip: invalid checksum");
  }
  // Another member may follow; readHeader decides between that and the end.
  phase_ = Phase::header;
  return {};
}
