// The gzip decoder on arbitrary bytes, and on streams the tool's own gzip
// writer made: every member decodes back to exactly the bytes written.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "memory_streams.h"
#include "platform/gzip_source.h"
#include "platform/gzip_writer.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

// Decodes `bytes` served `chunk` bytes at a time into `out`; the error, if
// any, must repeat on the next read.
Status decode(const std::string& bytes, std::size_t chunk, std::size_t readSize, std::string& out) {
  // The source is handed over by unique_ptr, so the decoder owns it from here. An error from open
  // goes straight back to the caller, without the repeat check that read errors get.
  auto opened = GzipSource::open(std::make_unique<ChunkedSource>(bytes, chunk));
  if (!opened) return std::unexpected(opened.error());
  std::vector<char> buffer(readSize);
  for (;;) {
    const Result<std::size_t> n = (*opened)->read(buffer);
    if (!n) {
      const Result<std::size_t> again = (*opened)->read(buffer);
      if (again || again.error() != n.error()) fail("a decoding error does not repeat");
      return std::unexpected(n.error());
    }
    // Zero bytes means the end of the stream. Both callers draw readSize from 1 upwards, so an
    // empty buffer can't be the cause.
    if (*n == 0) return {};
    // This has to come before the append, which would otherwise copy from past the end of the
    // buffer.
    if (*n > buffer.size()) fail("read more than the buffer holds");
    out.append(buffer.data(), *n);
    // Deflate expands at most about 1032:1; anything beyond is a runaway.
    if (out.size() > 1100 * bytes.size() + 1024) fail("decoded far more than the input can hold");
  }
}

// A decoding error is an acceptable result here, so the status is dropped; only the checks inside
// decode can fail the run. Both sizes are drawn first because the last call uses up all remaining
// input.
void decodeArbitrary(FuzzedDataProvider& in) {
  const std::size_t chunk = in.ConsumeIntegralInRange<std::size_t>(1, 4096);
  const std::size_t readSize = in.ConsumeIntegralInRange<std::size_t>(1, 8192);
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  std::string out;
  (void)decode(bytes, chunk, readSize, out);
}

void roundTrip(FuzzedDataProvider& in) {
  const std::size_t members = in.ConsumeIntegralInRange<std::size_t>(1, 3);
  const std::size_t chunk = in.ConsumeIntegralInRange<std::size_t>(1, 4096);
  const std::size_t readSize = in.ConsumeIntegralInRange<std::size_t>(1, 8192);
  std::string expected;
  StringSink sink;
  for (std::size_t m = 0; m < members; ++m) {
    auto writer = GzipWriter::create(sink);
    if (!writer) fail("the gzip writer did not start");
    // Zero writes makes an empty member, which must add nothing to the decoded output.
    const std::size_t writes = in.ConsumeIntegralInRange<std::size_t>(0, 4);
    for (std::size_t w = 0; w < writes; ++w) {
      const std::string piece = in.ConsumeRandomLengthString(4096);
      if (!(*writer)->write(piece)) fail("compressing into memory failed");
      expected += piece;
    }
    // Each member is closed before the next writer starts on the same sink, so the members lie one
    // after another.
    if (!(*writer)->close()) fail("closing the member failed");
  }
  std::string out;
  const Status decoded = decode(sink.bytes, chunk, readSize, out);
  if (!decoded) {
    std::fprintf(stderr, "error: %s\n", decoded.error().text.c_str());
    fail("a stream of the writer does not decode");
  }
  // Members "ab" and "c" must come back as "abc"; a decoder that stopped after the first member
  // would be caught here.
  if (out != expected) fail("the decoded bytes differ from those written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    roundTrip(in);
  } else {
    decodeArbitrary(in);
  }
  return 0;
}
