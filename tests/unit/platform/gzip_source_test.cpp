/*
 * Checks gzip decoding over an input that can be cut into small pieces or made to fail. Helpers
 * build members by hand from a header, raw deflate data and a trailer, so a test can damage one
 * part and leave the others valid. Opening reads the whole first header and reports faults there;
 * later faults come from read(), after the data decoded before them. readAll() drains a source and
 * returns data and error together, which the tests compare with what the built stream should give.
 * The last tests cover ownership of the input and large streams.
 */
#include "platform/gzip_source.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/file_source.h"
#include "temp_dir.h"

namespace {

// Serves a string in pieces of at most `chunk` bytes, then ends or fails.
class MemorySource final : public ByteSource {
 public:
  // `destroyed`, if given, is written by the destructor, so it must outlive this object.
  explicit MemorySource(std::string data, std::size_t chunk = 1 << 20, std::optional<Error> failAtEnd = std::nullopt,
                        bool* destroyed = nullptr)
      : data_(std::move(data)), chunk_(chunk), failAtEnd_(std::move(failAtEnd)), destroyed_(destroyed) {}
  ~MemorySource() override {
    if (destroyed_ != nullptr) *destroyed_ = true;
  }

  Result<std::size_t> read(std::span<char> buffer) override {
    // The error waits until all data has been served, then repeats on each call; without one, n is
    // 0 here and signals a normal end.
    if (offset_ == data_.size() && failAtEnd_) return failure(*failAtEnd_);
    const std::size_t n = std::min({buffer.size(), chunk_, data_.size() - offset_});
    std::copy_n(data_.data() + offset_, n, buffer.data());
    offset_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t chunk_;
  std::optional<Error> failAtEnd_;
  bool* destroyed_;
  std::size_t offset_ = 0;
};

// Hands the input over to the GzipSource; a fault in the first header comes back as the error of
// this call.
Result<std::unique_ptr<GzipSource>> openOver(std::string data, std::size_t chunk = 1 << 20,
                                             std::optional<Error> failAtEnd = std::nullopt) {
  return GzipSource::open(std::make_unique<MemorySource>(std::move(data), chunk, std::move(failAtEnd)));
}

// Compresses in one step without any framing. The negative window size -15 tells zlib to leave out
// its own header and trailer, since member() adds the gzip ones.
std::string rawDeflate(const std::string& data) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the largest possible output, so a single Z_FINISH call has room to
  // complete; the string is cut to the real size afterwards.
  std::string out(deflateBound(&stream, data.size()), '\0');
  // zlib declares next_in without const by default but does not write to the input, so the cast
  // does not alter `data`.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Least significant byte first, as gzip stores its numbers: 0x01020304 becomes 04 03 02 01.
std::string le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

std::uint32_t crcOf(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// The length must be given because the literal holds zero bytes; without it the string would end
// after the first three bytes. Byte 3 holds the flags, which headerWith() replaces.
const std::string kPlainHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);

// CRC and length both describe the uncompressed content, CRC first.
std::string trailerFor(const std::string& content) {
  return le32(crcOf(content)) + le32(static_cast<std::uint32_t>(content.size()));
}

// A complete member; joining several results gives a valid multi-member stream.
std::string member(const std::string& content, const std::string& header = kPlainHeader) {
  return header + rawDeflate(content) + trailerFor(content);
}

// A header with flag bits `flags` followed by the optional fields as given.
std::string headerWith(unsigned char flags, const std::string& fields) {
  // The flags and the fields are not checked against each other, so a caller can set a bit and
  // supply a cut or missing field. Valid input needs the fields in the order extra, name, comment,
  // header CRC.
  std::string header = kPlainHeader;
  header[3] = static_cast<char>(flags);
  return header + fields;
}

// The low 16 bits of the CRC-32 over the header bytes before it, low byte first. The argument must
// already carry the header CRC flag, since the flag byte is part of the sum.
std::string headerCrc(const std::string& headerSoFar) {
  const std::uint32_t crc = crcOf(headerSoFar);
  return {static_cast<char>(crc), static_cast<char>(crc >> 8)};
}

// XOR with a nonzero mask always changes the byte, so the result is wrong whatever the correct
// value was.
std::string flipBit(std::string bytes, std::size_t index, unsigned char mask) {
  bytes[index] = static_cast<char>(bytes[index] ^ mask);
  return bytes;
}

struct Outcome {
  std::string data;
  std::string error;  // empty: clean end of stream
};

// Reads to the end or the first error, and checks that either one repeats.
Outcome readAll(ByteSource& source, std::size_t bufferSize) {
  Outcome outcome;
  // `bufferSize` must not be 0: a read of no bytes would look like the end of the stream.
  std::vector<char> buffer(bufferSize);
  for (;;) {
    auto got = source.read(buffer);
    if (!got) {
      outcome.error = got.error().text;
      break;
    }
    if (*got == 0) break;
    EXPECT_LE(*got, bufferSize);
    outcome.data.append(buffer.data(), *got);
  }
  // The end and an error must both be lasting: two more reads may neither yield data nor change
  // the message.
  for (int i = 0; i < 2; ++i) {
    auto again = source.read(buffer);
    if (outcome.error.empty()) {
      EXPECT_TRUE(again.has_value() && *again == 0) << "more after the end";
    } else {
      EXPECT_EQ(again.has_value() ? "no error" : again.error().text, outcome.error);
    }
  }
  return outcome;
}

const std::string kText = "plate,date,daily_mileage_km\nA1,2026-01-01,12.5\nB2,2026-01-01,0\n";

TEST(GzipSourceTest, DecodesMembersAndAcceptedHeaders) {
  // 511 bytes and the closing zero make 512, the longest name accepted; one more byte is refused
  // in the next test.
  const std::string longName(511, 'n');
  // 0x1e sets the bits for header CRC (0x02), extra field (0x04), name (0x08) and comment (0x10).
  // The extra field starts with its length, 3, in two bytes, and the zero byte in it is why the
  // length 5 is passed. The CRC itself is appended by the cases.
  const std::string allFields = headerWith(0x1e, std::string("\x03\x00xyz", 5) + "in.csv" + '\0' + "note" + '\0');
  // Two 0xff bytes give 65535, the largest length that the 16-bit field can state.
  const std::string longExtra = std::string("\xff\xff", 2) + std::string(65535, 'e');
  struct Case {
    std::string name;
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"one member", member(kText), kText},
      {"empty content", member(""), ""},
      {"two members", member("abc,") + member("def\n"), "abc,def\n"},
      {"empty middle member", member("abc") + member("") + member("def"), "abcdef"},
      {"extra field", member(kText, headerWith(0x04, std::string("\x02\x00zz", 4))), kText},
      {"empty extra field", member(kText, headerWith(0x04, std::string("\x00\x00", 2))), kText},
      {"longest extra field", member(kText, headerWith(0x04, longExtra)), kText},
      {"name", member(kText, headerWith(0x08, std::string("mileage.csv") + '\0')), kText},
      {"name of 511 bytes", member(kText, headerWith(0x08, longName + '\0')), kText},
      {"comment", member(kText, headerWith(0x10, std::string("hello") + '\0')), kText},
      {"header crc over every field", member(kText, allFields + headerCrc(allFields)), kText},
      {"header crc in a later member", member("a") + member("b", allFields + headerCrc(allFields)), "ab"},
      {"reserved flag bits", member(kText, headerWith(0xe0, "")), kText},
      {"text flag, time, extra flags and os set", member(kText, "\x1f\x8b\x08\x01\x01\x02\x03\x04\x02\x03"), kText},
  };
  for (const auto& c : cases) {
    // One byte at a time splits each header field and the trailer over several reads; the large
    // chunk delivers the whole stream at once. Both must decode alike.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{1} << 20}) {
      SCOPED_TRACE(c.name + ", input chunk " + std::to_string(chunk));
      auto source = openOver(c.input, chunk);
      ASSERT_TRUE(source) << source.error().text;
      const Outcome outcome = readAll(**source, 4096);
      EXPECT_EQ(outcome.error, "");
      EXPECT_EQ(outcome.data, c.expected);
    }
  }
}

TEST(GzipSourceTest, OpenRejectsBadFirstHeader) {
  const std::string header = kPlainHeader;
  // 0x0a announces a name and a header CRC; the CRC is left for the case to append in damaged
  // form.
  const std::string named = headerWith(0x0a, std::string("a.csv") + '\0');
  struct Case {
    std::string name;
    std::string input;
    std::string error;
  };
  // No input at all is "EOF", while a header that starts and breaks off is "unexpected EOF". A
  // name of 512 bytes has its closing zero but is too long, so it counts as an invalid header and
  // not as a cut one.
  const std::vector<Case> cases = {
      {"empty", "", "EOF"},
      {"one byte", "\x1f", "unexpected EOF"},
      {"nine bytes", header.substr(0, 9), "unexpected EOF"},
      {"plain csv", kText, "gzip: invalid header"},
      {"bad second magic byte", std::string("\x1f\x8c\x08", 3) + header.substr(3) + "data", "gzip: invalid header"},
      {"method 7", std::string("\x1f\x8b\x07", 3) + header.substr(3) + "data", "gzip: invalid header"},
      {"extra length cut", headerWith(0x04, "\x05"), "unexpected EOF"},
      {"extra data cut", headerWith(0x04, std::string("\x05\x00" "ab", 4)), "unexpected EOF"},
      {"name without end", headerWith(0x08, "mileage.csv"), "unexpected EOF"},
      {"name of 512 bytes", headerWith(0x08, std::string(512, 'n') + '\0'), "gzip: invalid header"},
      {"comment without end", headerWith(0x10, "note"), "unexpected EOF"},
      {"header crc cut", headerWith(0x02, "\x01"), "unexpected EOF"},
      {"header crc low byte wrong", headerWith(0x02, flipBit(headerCrc(headerWith(0x02, "")), 0, 0x01)),
       "gzip: invalid header"},
      {"header crc high byte wrong", named + flipBit(headerCrc(named), 1, 0x80), "gzip: invalid header"},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{1} << 20}) {
      SCOPED_TRACE(c.name + ", input chunk " + std::to_string(chunk));
      auto source = openOver(c.input, chunk);
      ASSERT_FALSE(source);
      EXPECT_EQ(source.error().text, c.error);
    }
  }
}

TEST(GzipSourceTest, ReadErrorsComeAfterTheDataBeforeThem) {
  const std::string good = member(kText);
  const std::string deflated = rawDeflate(kText);
  // Only the CRC is wrong here and only the length in the next line, so each check must catch its
  // fault alone.
  const std::string badCrc = kPlainHeader + deflated + le32(crcOf(kText) ^ 1) + le32(kText.size());
  const std::string badSize = kPlainHeader + deflated + le32(crcOf(kText)) + le32(kText.size() + 1);
  // Stored block: final bit, type 0, LEN 10, NLEN ~10, but only 4 data bytes.
  const std::string storedCut = kPlainHeader + std::string("\x01\x0a\x00\xf5\xff" "abcd", 9);
  // A stored block "abc" that is not final, then a block of reserved type 3.
  const std::string storedThenBad = kPlainHeader + std::string("\x00\x03\x00\xfc\xff" "abc\x07", 9);
  // Fixed Huffman block whose first symbol copies from distance 1: nothing
  // precedes it. The fault shows in the second byte.
  const std::string tooFarBack = kPlainHeader + "\x03\x02" + std::string(20, '\0');
  struct Case {
    std::string name;
    std::string input;
    // What must still be delivered before the error appears.
    std::string data;
    std::string error;
  };
  // Offsets count compressed bytes from the start of the member's deflate data. 0x07 sets the
  // final bit and type 3, so the fault is known after 1 byte. A length mismatch needs the block's
  // first byte and two 2-byte lengths, 5 in all; for the bad block after stored data it is 5 + 3 +
  // 1 = 9. Bytes after a member are taken as another header: fewer than 10 of them are a cut
  // header, 10 wrong ones an invalid header.
  const std::vector<Case> cases = {
      {"header only", kPlainHeader, "", "unexpected EOF"},
      {"block type 3", kPlainHeader + "\x07" + std::string(20, 'x'), "", "flate: corrupt input before offset 1"},
      {"stored length mismatch", kPlainHeader + std::string("\x01\x05\x00\x00\x00" "hello", 10), "",
       "flate: corrupt input before offset 5"},
      {"bad block after stored data", storedThenBad, "abc", "flate: corrupt input before offset 9"},
      {"distance too far back", tooFarBack, "", "flate: corrupt input before offset 2"},
      {"offset restarts in second member", good + kPlainHeader + "\x07" + std::string(20, 'x'), kText,
       "flate: corrupt input before offset 1"},
      {"stored block cut", storedCut, "abcd", "unexpected EOF"},
      {"trailer missing", kPlainHeader + deflated, kText, "unexpected EOF"},
      {"trailer cut", kPlainHeader + deflated + le32(crcOf(kText)), kText, "unexpected EOF"},
      {"crc mismatch", badCrc, kText, "gzip: invalid checksum"},
      {"length mismatch", badSize, kText, "gzip: invalid checksum"},
      {"garbage of 10 bytes", good + "0123456789", kText, "gzip: invalid header"},
      {"zero bytes after member", good + std::string(16, '\0'), kText, "gzip: invalid header"},
      {"garbage of 1 byte", good + "\n", kText, "unexpected EOF"},
      {"garbage of 9 bytes", good + "012345678", kText, "unexpected EOF"},
      {"second header with method 0", good + std::string("\x1f\x8b\x00", 3) + kPlainHeader.substr(3), kText,
       "gzip: invalid header"},
      {"second header cut in name", good + headerWith(0x08, "b.csv"), kText, "unexpected EOF"},
      {"second header crc wrong", good + headerWith(0x02, std::string("\x00\x00", 2)), kText, "gzip: invalid header"},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{1} << 20}) {
      // With a one-byte buffer the error must be held back over many reads until the decoded data
      // has been handed out.
      for (std::size_t buffer : {std::size_t{1}, std::size_t{4096}}) {
        SCOPED_TRACE(c.name + ", input chunk " + std::to_string(chunk) + ", buffer " + std::to_string(buffer));
        auto source = openOver(c.input, chunk);
        ASSERT_TRUE(source) << source.error().text;
        const Outcome outcome = readAll(**source, buffer);
        EXPECT_EQ(outcome.data, c.data);
        EXPECT_EQ(outcome.error, c.error);
      }
    }
  }
}

TEST(GzipSourceTest, TruncatedDeflateDeliversPrefixThenFails) {
  std::string content;
  for (int i = 0; i < 20000; ++i) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
    // a literal + std::string temporary.
    content += 'P';
    // The product stays below 159 million, well inside int. The changing numbers keep the lines
    // from being plain repeats, so the compressed data stays long enough for a cut in its middle.
    content += std::to_string(i * 7919 % 100003);
    content += ",2026-03-01,";
    content += std::to_string(i % 977);
    content += '\n';
  }
  const std::string whole = member(content);
  // Half of the member ends inside the deflate data, far from both header and trailer.
  auto source = openOver(whole.substr(0, whole.size() / 2));
  ASSERT_TRUE(source) << source.error().text;
  const Outcome outcome = readAll(**source, 4096);
  EXPECT_EQ(outcome.error, "unexpected EOF");
  EXPECT_GT(outcome.data.size(), 0u);
  EXPECT_LT(outcome.data.size(), content.size());
  // The delivered part must be an exact prefix. Comparing inside EXPECT_TRUE keeps a failure from
  // printing both long strings.
  EXPECT_TRUE(outcome.data == content.substr(0, outcome.data.size()));
}

TEST(GzipSourceTest, UnderlyingErrorsPassThrough) {
  const Error failed{"read /data/in.csv.gz: input/output error"};
  const std::string good = member(kText);
  struct Case {
    std::string name;
    std::string before;  // bytes served before the failure
    std::string data;
    // True when the input fails before the first header is complete, since open() reads all of it,
    // names included.
    bool failsAtOpen;
  };
  // In the trailer case 3 of its 8 bytes are missing, yet all content has been decoded and must
  // arrive first. In the last case the member is complete, but the source still asks for more to
  // see if another follows, so the failure must show instead of a clean end.
  const std::vector<Case> cases = {
      {"at open", "", "", true},
      {"inside the header", kPlainHeader.substr(0, 4), "", true},
      {"inside a name", headerWith(0x08, "in.c"), "", true},
      {"at the start of deflate data", kPlainHeader, "", false},
      {"inside a stored block", kPlainHeader + std::string("\x01\x05\x00\xfa\xff" "hel", 8), "hel", false},
      {"inside the trailer", good.substr(0, good.size() - 3), kText, false},
      {"before a second member", good, kText, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = openOver(c.before, 1 << 20, failed);
    if (c.failsAtOpen) {
      ASSERT_FALSE(source);
      EXPECT_EQ(source.error().text, failed.text);
      continue;
    }
    ASSERT_TRUE(source) << source.error().text;
    const Outcome outcome = readAll(**source, 4096);
    EXPECT_EQ(outcome.data, c.data);
    EXPECT_EQ(outcome.error, failed.text);
  }
}

TEST(GzipSourceTest, DirectoryReadErrorPassesThrough) {
  TempDir dir;
  const std::string path = dir.path().string();
  // Opening a directory succeeds here and only reading it fails, so the error first appears when
  // GzipSource::open reads the header.
  auto file = FileSource::open(path);
  ASSERT_TRUE(file) << file.error().text;
  auto source = GzipSource::open(std::move(*file));
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error().text, "read " + path + ": is a directory");
}

TEST(GzipSourceTest, DestroysTheInputItOwns) {
  // One input opens and the other is refused, because the input must be released on both paths.
  for (const std::string& input : {member("a"), std::string("not gzip at all")}) {
    SCOPED_TRACE(input);
    // Declared outside the inner block, since the destructor writes to it when that block ends.
    bool destroyed = false;
    {
      auto source = GzipSource::open(std::make_unique<MemorySource>(input, 1 << 20, std::nullopt, &destroyed));
      // An opened source must still hold its input at this point; after a failed open the input
      // may already be gone.
      EXPECT_FALSE(destroyed && source.has_value());
    }
    EXPECT_TRUE(destroyed);
  }
}

TEST(GzipSourceTest, LargeInputThroughAnyBufferSize) {
  std::string text;
  // Unsigned arithmetic wraps by definition, so this generator gives the same sequence on each
  // run.
  std::uint32_t state = 12345;
  for (int i = 0; i < 40000; ++i) {
    state = state * 1103515245u + 12345u;
    text += "PLATE" + std::to_string(state % 5000) + ",2026-0" + std::to_string(1 + state % 6) + "-1" +
            std::to_string(state % 10) + "," + std::to_string(state % 2501) + "." + std::to_string(state % 10) + "\n";
  }
  // Incompressible bytes bring stored blocks; a run of one byte long copies.
  std::string noise;
  for (int i = 0; i < 300000; ++i) {
    state = state * 1103515245u + 12345u;
    // Takes the top byte because the low bits of such a generator repeat after short cycles and
    // could be compressed.
    noise += static_cast<char>(state >> 24);
  }
  const std::string run(200000, 'z');
  const std::string stream = member(text) + member(noise) + member(run);
  const std::string expected = text + noise + run;
  struct Case {
    std::size_t inputChunk;
    std::size_t readBuffer;
  };
  // Sizes 7 and 13 share no factor, so input and output boundaries keep shifting against each
  // other. The 4 MiB buffer is larger than the whole output, which is under 2 MiB, so even a
  // request for more than exists must end normally.
  const std::vector<Case> cases = {{1 << 20, 1}, {7, 13}, {4096, 4096}, {1 << 20, 4096}, {3, 1 << 20},
                                   {1 << 20, 1 << 22}};
  for (const auto& c : cases) {
    SCOPED_TRACE("input chunk " + std::to_string(c.inputChunk) + ", read buffer " + std::to_string(c.readBuffer));
    auto source = openOver(stream, c.inputChunk);
    ASSERT_TRUE(source) << source.error().text;
    const Outcome outcome = readAll(**source, c.readBuffer);
    EXPECT_EQ(outcome.error, "");
    // Comparing the sizes first gives a short, readable message when data is lost or added; the
    // full comparison below prints no content.
    EXPECT_EQ(outcome.data.size(), expected.size());
    EXPECT_TRUE(outcome.data == expected);
  }
}

}  // namespace
