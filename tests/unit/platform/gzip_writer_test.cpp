/*
 * Drives GzipWriter against an in-memory sink and against real files. The bytes it emits are
 * checked twice: splitMember inflates them with zlib and exposes header and trailer, and gunzip
 * reads them back through GzipSource. The memory sink also numbers its write calls, which lets the
 * failure test break a chosen one and see whether write or close reports it. The writer works on a
 * sink it is given by reference, so the file tests close the writer first and only then sync and
 * close the file.
 */
#include "platform/file_sink.h"
#include "platform/gzip_writer.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include "platform/file_source.h"
#include "platform/gzip_source.h"
#include "temp_dir.h"

namespace {

// Keeps everything written; optionally fails on one numbered write call.
class MemorySink final : public ByteSink {
 public:
  // Calls are numbered from 1. The default of 0 never fails, because the counter is raised before
  // it is compared.
  explicit MemorySink(int failOnCall = 0, Error failure = Error{}) : failOnCall_(failOnCall), failure_(failure) {}

  Status write(std::span<const char> data) override {
    ++calls_;
    // A failing call is counted but stores nothing, so bytes() holds only what was accepted.
    if (calls_ == failOnCall_) return ::failure(failure_);
    bytes_.append(data.data(), data.size());
    return {};
  }

  const std::string& bytes() const { return bytes_; }
  int calls() const { return calls_; }

 private:
  int failOnCall_;
  Error failure_;
  std::string bytes_;
  int calls_ = 0;
};

class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> read(std::span<char> buffer) override {
    // Once everything is handed out, offset_ equals the size and n is 0, the usual sign for the
    // end of the data. std::string::copy accepts that position, so further reads keep returning 0.
    const std::size_t n = std::min(buffer.size(), data_.size() - offset_);
    data_.copy(buffer.data(), n, offset_);
    offset_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t offset_ = 0;
};

// Decodes through the input decoder; any failure becomes the result.
std::string gunzip(std::unique_ptr<ByteSource> input) {
  auto source = GzipSource::open(std::move(input));
  if (!source) return "error: " + source.error().text;
  std::string out;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    auto got = (*source)->read(buffer);
    if (!got) return "error: " + got.error().text;
    // Zero bytes mean the end of the content. Failures leave the loop as text instead, which makes
    // the caller's comparison with the expected content fail without a separate check.
    if (*got == 0) return out;
    out.append(buffer.data(), *got);
  }
}

// The last three fields stay 0 when the stream is too short to split, and the two stored values
// also stay 0 when fewer than 8 bytes follow the deflate data.
struct Member {
  std::string header;
  std::string content;
  std::size_t bytesAfterDeflate = 0;
  std::uint32_t storedCrc = 0;
  std::uint32_t storedSize = 0;
};

// Reads the highest byte first and shifts it up: bytes 04 01 00 00 give 0x0104, which is 260. The
// cast to unsigned char stops bytes from 0x80 up from being sign-extended into the higher bits.
// The caller must make sure that at + 3 is inside the string.
std::uint32_t le32At(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Splits a stream into header, raw-inflated content and trailer, to see that
// it is one member and nothing else.
Member splitMember(const std::string& bytes) {
  Member member;
  // A gzip member needs at least a 10-byte header and an 8-byte trailer. Anything shorter comes
  // back as an empty Member, whose header then fails the caller's comparison.
  if (bytes.size() < 18) return member;
  member.header = bytes.substr(0, 10);
  z_stream stream{};
  // Negative window bits tell zlib to expect raw deflate data. It then neither parses the header,
  // which is skipped by hand below, nor consumes the trailer, which stays countable in avail_in.
  EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + 10));
  stream.avail_in = static_cast<uInt>(bytes.size() - 10);
  std::vector<char> buffer(1 << 16);
  int code = Z_OK;
  // The buffer is reused from its start on each pass, so the bytes produced are its size minus
  // what is left in avail_out. Truncated input ends the loop as well: inflate reports Z_BUF_ERROR
  // when it can make no progress, and the check after the loop fails.
  while (code == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    code = inflate(&stream, Z_NO_FLUSH);
    member.content.append(buffer.data(), buffer.size() - stream.avail_out);
  }
  EXPECT_EQ(code, Z_STREAM_END);
  member.bytesAfterDeflate = stream.avail_in;
  // What inflate left unread starts right after the deflate data. With 30 bytes in all and 8
  // unread, the trailer is at 22, the checksum is read there and the size at 26.
  const std::size_t trailer = bytes.size() - stream.avail_in;
  inflateEnd(&stream);
  if (member.bytesAfterDeflate >= 8) {
    member.storedCrc = le32At(bytes, trailer);
    member.storedSize = le32At(bytes, trailer + 4);
  }
  return member;
}

// The explicit length is needed because the header contains zero bytes; built from the bare
// literal, the string would stop after three bytes.
const std::string kHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);

// A linear congruential generator with a fixed seed, so each run tests the same bytes. Unsigned
// overflow wraps and serves as the modulus. The top 8 bits are used because the low bits of such a
// generator repeat after short periods. The first state is 3429651764, which gives the byte 0xCC.
std::string noise(std::size_t size) {
  std::string out;
  std::uint32_t state = 7;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    out += static_cast<char>(state >> 24);
  }
  return out;
}

TEST(GzipWriterTest, WritesOneMemberThatDecodes) {
  std::vector<std::string> lines;
  // The number repeats every 3000 lines, so this case is many small writes of text that compresses
  // well.
  for (int i = 0; i < 50000; ++i) lines.push_back("LV" + std::to_string(i % 3000) + ",2026-01-01T00:00:00+08:00,1.5\n");
  std::vector<std::string> blocks;
  const std::string random = noise(1 << 21);
  // Cuts 2 MiB of noise into 512 writes of 4096 bytes, which deflate can hardly shrink.
  for (std::size_t at = 0; at < random.size(); at += 4096) blocks.push_back(random.substr(at, 4096));
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
  };
  // The first two cases require close alone to produce a complete member with empty content. The
  // last one passes 5 MiB, a long run followed by noise, in a single write.
  const std::vector<Case> cases = {
      {"nothing written", {}},
      {"one empty write", {""}},
      {"short text", {"vin,stat_date\n"}},
      {"many lines", lines},
      {"incompressible blocks", blocks},
      {"one large piece", {std::string(3 << 20, 'x') + random}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content;
    for (const auto& piece : c.pieces) content += piece;
    MemorySink sink;
    auto writer = GzipWriter::create(sink);
    ASSERT_TRUE(writer) << writer.error().text;
    for (const auto& piece : c.pieces) ASSERT_TRUE((*writer)->write(piece));
    ASSERT_TRUE((*writer)->close());

    const Member member = splitMember(sink.bytes());
    EXPECT_EQ(member.header, kHeader);
    // Exactly the trailer may remain; a second member or padding would raise this count.
    EXPECT_EQ(member.bytesAfterDeflate, 8u);
    EXPECT_EQ(member.content.size(), content.size());
    // Comparing inside EXPECT_TRUE keeps strings of several megabytes out of the failure output;
    // the size check above already gives a hint.
    EXPECT_TRUE(member.content == content);
    // Both trailer values describe the uncompressed content, and the size is kept modulo 2^32,
    // hence the cast below.
    EXPECT_EQ(member.storedCrc, crc32(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
    EXPECT_EQ(member.storedSize, static_cast<std::uint32_t>(content.size()));
    EXPECT_TRUE(gunzip(std::make_unique<StringSource>(sink.bytes())) == content);
  }
}

TEST(GzipWriterTest, SecondCloseWritesNothing) {
  MemorySink sink;
  auto writer = GzipWriter::create(sink);
  ASSERT_TRUE(writer);
  ASSERT_TRUE((*writer)->write(std::string_view("a,b\n")));
  ASSERT_TRUE((*writer)->close());
  const std::string afterFirst = sink.bytes();
  // The call count is kept besides the bytes, because an empty write to the sink would leave the
  // bytes unchanged.
  const int calls = sink.calls();
  EXPECT_TRUE((*writer)->close());
  EXPECT_EQ(sink.bytes(), afterFirst);
  EXPECT_EQ(sink.calls(), calls);
  // Closing twice is allowed, but writing after a close is an error even though nothing failed
  // before.
  auto late = (*writer)->write(std::string_view("c,d\n"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, "flate: closed writer");
}

TEST(GzipWriterTest, SinkFailurePassesThroughAndIsKept) {
  const Error failed{"write /backup/final.csv.gz: no space left on device"};
  // Four bytes and 256 KiB of noise differ in when output reaches the sink. The test measures that
  // point instead of assuming it.
  for (const std::string& data : {std::string("vin\n"), noise(1 << 18)}) {
    // A clean run shows how many sink writes the data takes, and when.
    MemorySink clean;
    auto cleanWriter = GzipWriter::create(clean);
    ASSERT_TRUE(cleanWriter);
    ASSERT_TRUE((*cleanWriter)->write(data));
    const int callsDuringWrite = clean.calls();
    ASSERT_TRUE((*cleanWriter)->close());
    const int totalCalls = clean.calls();
    ASSERT_GE(totalCalls, 1);

    // Breaks the first, second and last sink write. With a single call in total, 2 is skipped and
    // 1 simply runs twice.
    for (int failOnCall : {1, 2, totalCalls}) {
      if (failOnCall > totalCalls) continue;
      SCOPED_TRACE(std::to_string(data.size()) + " bytes, failing sink write " + std::to_string(failOnCall) +
                   " of " + std::to_string(totalCalls));
      MemorySink sink(failOnCall, failed);
      auto writer = GzipWriter::create(sink);
      ASSERT_TRUE(writer);
      auto written = (*writer)->write(data);
      // The same data causes the same sequence of sink calls, so the clean run predicts who
      // reports the failure. If 3 of 5 calls fell within write, breaking call 2 shows up in write
      // and breaking call 5 only in close.
      if (failOnCall <= callsDuringWrite) {
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), failed);
      } else {
        EXPECT_TRUE(written);
      }
      // The first error has to stick: repeated closes and writes return it again, not the
      // closed-writer error.
      for (int i = 0; i < 2; ++i) {
        auto closed = (*writer)->close();
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error(), failed);
        auto again = (*writer)->write(std::string_view("more"));
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), failed);
      }
      // The failing call must also be the last one, so nothing is sent to the sink after an error.
      EXPECT_EQ(sink.calls(), failOnCall);
    }
  }
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

mode_t permissions(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  // Drops the file type bits and keeps the permission, set-id and sticky bits.
  return info.st_mode & 07777;
}

TEST(GzipWriterFileTest, BackupFileRoundTrip) {
  TempDir dir;
  const std::string content = "vin,stat_date,daily_mileage_km\nLV1,2026-01-01T00:00:00+08:00,\\N\n";
  struct Case {
    std::string name;
    std::optional<mode_t> existingMode;  // a file already there, with these bits
    mode_t expectedMode;
  };
  // A fixed mask makes the expected modes independent of the environment. It takes nothing from
  // 0600, and the old mask is put back after the loop.
  const mode_t mask = ::umask(022);
  const std::vector<Case> cases = {
      {"new file", std::nullopt, 0600},
      {"existing file is truncated and keeps its mode", 0644, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir.path() / (c.existingMode ? "old.csv.gz" : "new.csv.gz")).string();
    if (c.existingMode) {
      // The old file is 1 MiB, far longer than the new content, so bytes left over without
      // truncation would make the file differ. The chmod below sets the mode exactly, since the
      // mask does not apply to it.
      dir.write(std::filesystem::path(path).filename().string(), std::string(1 << 20, 'o'));
      ASSERT_EQ(::chmod(path.c_str(), *c.existingMode), 0);
    }
    // The mode counts only when the file is created, so the existing file must still have 0644
    // afterwards.
    auto file = FileSink::create(path, 0600);
    ASSERT_TRUE(file) << file.error().text;
    {
      // The inner block ends the writer's life before the file is closed. Its close must come
      // before the sync, since it delivers the remaining compressed data and the trailer.
      auto writer = GzipWriter::create(**file);
      ASSERT_TRUE(writer);
      ASSERT_TRUE((*writer)->write(content));
      ASSERT_TRUE((*writer)->close());
    }
    ASSERT_TRUE((*file)->sync());
    ASSERT_TRUE((*file)->close());
    EXPECT_EQ(permissions(path), c.expectedMode);
    EXPECT_EQ(slurp(path).substr(0, 10), kHeader);
    auto input = FileSource::open(path);
    ASSERT_TRUE(input) << input.error().text;
    EXPECT_EQ(gunzip(std::move(*input)), content);
  }
  ::umask(mask);
}

TEST(GzipWriterFileTest, FileErrorsNameOperationAndPath) {
  TempDir dir;
  const std::string missing = (dir.path() / "no-such-dir" / "x.csv.gz").string();
  auto notOpened = FileSink::create(missing, 0600);
  ASSERT_FALSE(notOpened);
  EXPECT_EQ(notOpened.error().text, "open " + missing + ": no such file or directory");

  // The device that is always full fails every write.
  auto full = FileSink::create("/dev/full", 0600);
  ASSERT_TRUE(full) << full.error().text;
  auto writer = GzipWriter::create(**full);
  ASSERT_TRUE(writer);
  // Succeeds although the device is full: so little input stays in the compressor, and the sink is
  // first written to on close, which reports the error.
  ASSERT_TRUE((*writer)->write(std::string_view("vin\n")));
  auto closed = (*writer)->close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text, "write /dev/full: no space left on device");

  const std::string path = (dir.path() / "closed.csv.gz").string();
  auto file = FileSink::create(path, 0600);
  ASSERT_TRUE(file);
  ASSERT_TRUE((*file)->close());
  struct Case {
    std::string name;
    Status status;
    std::string error;
  };
  // The entries of a braced list are evaluated in order, so write, sync and close all run here on
  // the closed file. Unlike the writer, the file treats a second close as an error.
  const std::vector<Case> afterClose = {
      {"write", (*file)->write(std::string_view("x")), "write " + path + ": file already closed"},
      {"sync", (*file)->sync(), "sync " + path + ": file already closed"},
      {"close", (*file)->close(), "close " + path + ": file already closed"},
  };
  for (const auto& c : afterClose) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.status);
    EXPECT_EQ(c.status.error().text, c.error);
  }
}

}  // namespace
