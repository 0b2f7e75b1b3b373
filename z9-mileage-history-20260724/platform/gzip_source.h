#pragma once
// Decodes a gzip stream (RFC 1952) as one continuous byte stream: every
// member's data in order, each checked against its CRC-32 and length.
//
// Failures carry the texts operators know from Go's compress/gzip and
// compress/flate:
//   "EOF"                      the stream is empty (first member only)
//   "unexpected EOF"           the bytes end inside a header, the deflate
//                              data or a trailer
//   "gzip: invalid header"     no gzip magic, a method other than deflate, a
//                              wrong header CRC, or a name or comment that
//                              has no NUL within 512 bytes
//   "gzip: invalid checksum"   a member's CRC-32 or length does not match
//   "flate: corrupt input before offset N"
//                              N counts bytes of that member's deflate data
// A failure of the underlying source passes through unchanged.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <zlib.h>

#include "platform/byte_source.h"

class GzipSource final : public ByteSource {
 public:
  // Takes ownership of `file` and reads the first member's header at once,
  // so a file that is not gzip fails here. On failure `file` is destroyed.
  [[nodiscard]] static Result<std::unique_ptr<GzipSource>> open(std::unique_ptr<ByteSource> file);

  // Ends the inflate stream, then destroys the underlying source.
  ~GzipSource() override;
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  // Decodes into `buffer` until it is full or the stream ends. An error is
  // kept: it follows the data decoded before it and repeats on every call.
  [[nodiscard]] Result<std::size_t> read(std::span<char> buffer) override;

 private:
  enum class Phase { header, data, trailer, end };

  explicit GzipSource(std::unique_ptr<ByteSource> file);

  // Parses a member header and readies the inflater for its data. For a
  // later member an empty remainder is the clean end of the stream.
  [[nodiscard]] Status readHeader(bool first);
  [[nodiscard]] Status skipHeaderString(uLong& crc);
  [[nodiscard]] Status inflateInto(std::span<char> buffer, std::size_t& produced);
  [[nodiscard]] Status readTrailer();

  // Refills the input block once it is used up; false at the end of the
  // source or on its failure, which is kept in sourceError_.
  bool refill();
  // Consumes up to `count` input bytes, copied to `out` unless it is null
  // and added to `crc` unless it is null; fewer only when the source is done.
  std::size_t take(std::size_t count, unsigned char* out, uLong* crc);
  // What running out of input means: the source's failure if it failed.
  [[nodiscard]] Error shortInput() const;

  std::unique_ptr<ByteSource> file_;  // declared first: destroyed last
  std::vector<unsigned char> input_;
  bool sourceDone_ = false;
  std::optional<Error> sourceError_;

  // Its next_in and avail_in are the unread part of input_ in every phase.
  z_stream stream_{};
  bool streamReady_ = false;

  Phase phase_ = Phase::header;
  std::uint32_t crc_ = 0;
  std::uint32_t size_ = 0;
  std::optional<Error> error_;
};
