/*
 * Checks CSV writing through an in-memory sink, from single records to a round trip with the
 * reader. The early tests feed fields to the writer and compare the bytes or call count that reach
 * a Collected; two more use sinks that fail, to pin down when an error shows and that the first
 * one sticks. Output sits in the writer until a block fills or flush() runs, so a test must flush
 * before judging the text. The last test serves the written text to CsvReader through a
 * StringSource and compares field by field.
 */
#include "platform/csv_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/csv_reader.h"

namespace {

// Text and call count are kept apart so that a test can tell what was written from how often the
// sink ran.
struct Collected {
  std::string text;
  int calls = 0;
};

// The lambda holds a reference to `out`, so `out` must outlive the writer that owns the sink.
CsvWriter::Sink collectInto(Collected& out) {
  return [&out](std::string_view bytes) -> Status {
    ++out.calls;
    out.text.append(bytes);
    return {};
  };
}

TEST(CsvWriter, QuotesOnlyWhereNeeded) {
  struct Case {
    std::vector<std::string> fields;
    std::string want;
  };
  // Commas, quotes, CR, LF and leading white space force quotes, and so does a field that is
  // exactly `\.`; trailing space does not. Inner quotes are doubled, so the lone field `"` becomes
  // four quotes.
  const std::vector<Case> cases = {
      {{"vin", "stat_date", "daily_mileage_km"}, "vin,stat_date,daily_mileage_km\n"},
      {{""}, "\n"},
      {{"", "", ""}, ",,\n"},
      {{"\\N", "x"}, "\\N,x\n"},
      {{"a,b"}, "\"a,b\"\n"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\"\n"},
      {{"\""}, "\"\"\"\"\n"},
      {{"a\nb", "c"}, "\"a\nb\",c\n"},
      {{"a\r\nb"}, "\"a\r\nb\"\n"},
      {{"a\rb"}, "\"a\rb\"\n"},
      {{" a"}, "\" a\"\n"},
      {{"\ta"}, "\"\ta\"\n"},
      {{"\va"}, "\"\va\"\n"},
      {{"a ", "a b", "a\t"}, "a ,a b,a\t\n"},
      {{"\xc2\xa0x"}, "\"\xc2\xa0x\"\n"},          // U+00A0
      {{"\xc2\x85x"}, "\"\xc2\x85x\"\n"},          // U+0085
      {{"\xe3\x80\x80x"}, "\"\xe3\x80\x80x\"\n"},  // U+3000
      {{"\xa0x"}, "\xa0x\n"},                      // an invalid byte is not space
      {{"\xef\xbb\xbfx"}, "\xef\xbb\xbfx\n"},      // nor is the byte-order mark
      {{"x\xc2\xa0"}, "x\xc2\xa0\n"},
      {{"\\."}, "\"\\.\"\n"},
      {{"\\.x", "x\\.", "\\"}, "\\.x,x\\.,\\\n"},
      {{"\xff\"\xfe"}, "\"\xff\"\"\xfe\"\n"},
  };
  // A new writer and Collected for each case keep earlier records out of the comparison.
  for (const Case& c : cases) {
    Collected out;
    CsvWriter writer(collectInto(out));
    ASSERT_TRUE(writer.writeRecord(c.fields).has_value());
    ASSERT_TRUE(writer.flush().has_value());
    EXPECT_EQ(out.text, c.want) << testing::PrintToString(c.fields);
  }
}

TEST(CsvWriter, BuffersUntilFullOrFlushed) {
  Collected out;
  CsvWriter writer(collectInto(out));
  const std::vector<std::string_view> record = {"abc", "de"};
  ASSERT_TRUE(writer.writeRecord(record).has_value());
  EXPECT_EQ(out.calls, 0);
  ASSERT_TRUE(writer.flush().has_value());
  EXPECT_EQ(out.text, "abc,de\n");
  EXPECT_EQ(out.calls, 1);
  // With nothing buffered, flush() must not call the sink with an empty block, so the count stays
  // at 1.
  ASSERT_TRUE(writer.flush().has_value());
  EXPECT_EQ(out.calls, 1);

  // 700 records of 7 bytes: the sink sees 4096-byte blocks, then the rest.
  out = {};
  // 700 * 7 = 4900 bytes: one block of 4096 goes out during the loop and 804 bytes wait for
  // flush(). Since 585 records make 4095 bytes, the block ends one byte into the next record, so
  // records may be split between sink calls.
  for (int i = 0; i < 700; ++i) ASSERT_TRUE(writer.writeRecord(record).has_value());
  EXPECT_EQ(out.calls, 1);
  EXPECT_EQ(out.text.size(), 4096u);
  ASSERT_TRUE(writer.flush().has_value());
  std::string want;
  for (int i = 0; i < 700; ++i) want += "abc,de\n";
  EXPECT_EQ(out.text, want);
}

TEST(CsvWriter, KeepsTheFirstSinkFailure) {
  int calls = 0;
  CsvWriter writer([&calls](std::string_view) -> Status {
    ++calls;
    if (calls == 1) return failure("write /b/x.csv.gz: no space left on device");
    return failure("a later failure");
  });
  // 5000 bytes exceed the 4096-byte block, so the sink is reached inside the first writeRecord().
  const std::string big(5000, 'x');
  const std::vector<std::string_view> record = {big};
  Status first = writer.writeRecord(record);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().text, "write /b/x.csv.gz: no space left on device");
  // A second sink call would return the other text, so the repeated message and the count of 1
  // show that the failed writer no longer calls its sink.
  Status second = writer.writeRecord(record);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text, "write /b/x.csv.gz: no space left on device");
  Status flushed = writer.flush();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error().text, "write /b/x.csv.gz: no space left on device");
  Status state = writer.error();
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().text, "write /b/x.csv.gz: no space left on device");
  EXPECT_EQ(calls, 1);
}

TEST(CsvWriter, FlushReportsAFailureOfTheLastBlock) {
  // The record fits in the buffer, so this sink is not reached before flush(), and both checks
  // ahead of it must still succeed.
  CsvWriter writer([](std::string_view) -> Status { return failure("gzip: write failed"); });
  const std::vector<std::string_view> record = {"a"};
  ASSERT_TRUE(writer.writeRecord(record).has_value());
  ASSERT_TRUE(writer.error().has_value());
  Status flushed = writer.flush();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error().text, "gzip: write failed");
  EXPECT_FALSE(writer.error().has_value());
}

class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> read(std::span<char> buffer) override {
    // Odd-sized pieces, so records straddle the reader's refills.
    const std::size_t n = std::min({buffer.size(), data_.size() - offset_, std::size_t{4093}});
    // At the end `offset_` equals the size, which std::string::copy accepts; n is then 0, the
    // value that signals the end.
    data_.copy(buffer.data(), n, offset_);
    offset_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t offset_ = 0;
};

// The reader folds CRLF into LF, inside quotes too; everything else comes
// back byte for byte.
std::string foldCrlf(std::string s) {
  // The search resumes at the LF that moved into the erased place, so each CRLF is folded once:
  // "\r\r\n" becomes "\r\n" and stays so.
  for (std::size_t at = s.find("\r\n"); at != std::string::npos; at = s.find("\r\n", at)) {
    s.erase(at, 1);
  }
  return s;
}

TEST(CsvWriter, ReaderReadsBackWhatItWrites) {
  const std::vector<std::string> pieces = {
      "a", "7", ",", "\"", "\"\"", "\r", "\n", "\r\n", " ", "\t", "\\", ".", "\\.",
      "\xc2\xa0", "\xe3\x80\x80", "\xff", "\xc3\xa9", "\xef\xbb\xbf", "N", ""};
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937 random(20260724);
  std::uniform_int_distribution<std::size_t> pickPiece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> pickLength(0, 4);
  // With three fields even an all-empty record is written as ",,\n", not as a bare newline.
  constexpr int kFields = 3;

  std::vector<std::vector<std::string>> written;
  Collected out;
  CsvWriter writer(collectInto(out));
  for (int i = 0; i < 5000; ++i) {
    std::vector<std::string> record;
    for (int f = 0; f < kFields; ++f) {
      std::string field;
      for (int n = pickLength(random); n > 0; --n) field += pieces[pickPiece(random)];
      record.push_back(std::move(field));
    }
    ASSERT_TRUE(writer.writeRecord(record).has_value());
    written.push_back(std::move(record));
  }
  ASSERT_TRUE(writer.flush().has_value());

  StringSource source(out.text);
  CsvReader reader(source);
  for (const std::vector<std::string>& record : written) {
    Result<bool> more = reader.next();
    ASSERT_TRUE(more.has_value()) << more.error().text;
    ASSERT_TRUE(*more);
    ASSERT_EQ(reader.fields().size(), record.size());
    for (std::size_t f = 0; f < record.size(); ++f) {
      EXPECT_EQ(reader.fields()[f], foldCrlf(record[f])) << testing::PrintToString(record);
    }
  }
  // One more call must report a normal end, which rules out extra records after the last one
  // written.
  Result<bool> end = reader.next();
  ASSERT_TRUE(end.has_value()) << end.error().text;
  EXPECT_FALSE(*end);
}

}  // namespace
