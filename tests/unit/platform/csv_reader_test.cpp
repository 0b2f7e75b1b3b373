/*
 * Drives CsvReader over in-memory text and compares the delivered records and the exact error with
 * tables. ScriptedSource hands the text out in pieces of a chosen size and can end in a failure;
 * readAll calls next() until the end or an error and collects the fields. The same input is run
 * with several piece sizes, because the result must not depend on where a read stops. Further
 * tests cover the block classifier, lines of many lengths, very long lines and line counting over
 * many refills.
 */
#include "platform/csv_reader.h"

#include "platform/csv_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using Records = std::vector<std::vector<std::string>>;

// The first text is for a quote inside a field that did not begin with one, the second for a
// quoted field that is closed wrongly or not at all.
constexpr std::string_view kBare = "bare \" in non-quoted-field";
constexpr std::string_view kQuote = "extraneous or missing \" in quoted-field";

// Hands out `data` at most `chunk` bytes per read, then fails with
// `error` if one is given, else reports the end.
class ScriptedSource final : public ByteSource {
 public:
  ScriptedSource(std::string data, std::size_t chunk, std::optional<std::string> error = {})
      : data_(std::move(data)), chunk_(chunk), error_(std::move(error)) {}

  // After the data is used up, each further call gives the same answer again, the error or the 0
  // that means the end. A reader that asks again can therefore be noticed only through reads().
  Result<std::size_t> read(std::span<char> buffer) override {
    ++reads_;
    if (offset_ == data_.size()) {
      if (error_) return failure(*error_);
      return 0;
    }
    // Limited by the chunk, the room in the buffer and the data left. The data left is above zero
    // here, so with a nonzero chunk and buffer this cannot return 0, which would look like the
    // end.
    const std::size_t n = std::min({chunk_, buffer.size(), data_.size() - offset_});
    std::memcpy(buffer.data(), data_.data() + offset_, n);
    offset_ += n;
    return n;
  }

  int reads() const { return reads_; }

 private:
  std::string data_;
  std::size_t chunk_;
  std::optional<std::string> error_;
  std::size_t offset_ = 0;
  int reads_ = 0;
};

struct ReadOutcome {
  Records records;
  std::optional<std::string> error;
};

// Records delivered before an error are kept beside it, so a test can check how far the read got
// as well as why it stopped.
ReadOutcome readAll(ByteSource& source, LineEnds lineEnds = LineEnds::lfOrCrLf) {
  CsvReader reader(source, lineEnds);
  ReadOutcome outcome;
  for (;;) {
    Result<bool> more = reader.next();
    if (!more) {
      outcome.error = more.error().text;
      return outcome;
    }
    if (!*more) return outcome;
    // Copied into strings at once, since fields() belongs to the current record and the next call
    // moves on to another.
    outcome.records.emplace_back(reader.fields().begin(), reader.fields().end());
  }
}

std::string at(int line, int column, std::string_view what) {
  return "parse error on line " + std::to_string(line) + ", column " + std::to_string(column) +
         ": " + std::string(what);
}

std::string at(int recordLine, int line, int column, std::string_view what) {
  return "record on line " + std::to_string(recordLine) + "; " + at(line, column, what);
}

std::string fieldCount(int recordLine) {
  return "record on line " + std::to_string(recordLine) + ": wrong number of fields";
}

struct Case {
  std::string name;
  std::string input;
  Records records;                       // delivered before the end or the error
  std::optional<std::string> error;      // the error that ends the read, if any
  std::optional<std::string> readError;  // the source fails after the input
};

// The first record sets the number of fields for the rest. Blank lines are skipped before that
// check, but a line of spaces is a record of one field and can fail it. A failing source also
// keeps the unfinished last line from being delivered.
std::vector<Case> cases() {
  return {
      {"Empty", "", {}, {}, {}},
      {"OnlyBlankLines", "\n\r\n\n", {}, {}, {}},
      {"Simple", "a,b,c\n", {{"a", "b", "c"}}, {}, {}},
      {"NoFinalNewline", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}, {}, {}},
      {"Crlf", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}, {}, {}},
      {"BareCrIsData", "a,b\rc,d\r\n", {{"a", "b\rc", "d"}}, {}, {}},
      {"TrailingCrAtEnd", "a,b\r", {{"a", "b"}}, {}, {}},
      {"OnlyOneTrailingCrDropped", "a,b\r\r", {{"a", "b\r"}}, {}, {}},
      {"LoneCrLineAtEndIsBlank", "a\n\r", {{"a"}}, {}, {}},
      {"BlankLinesSkipped", "\na,b\n\n\r\nc,d\n\n", {{"a", "b"}, {"c", "d"}}, {}, {}},
      {"BlankLinesOfOneFieldRecords", "a\n\n\r\nb\r\n", {{"a"}, {"b"}}, {}, {}},
      {"SpacesAreAField", "   \n", {{"   "}}, {}, {}},
      {"SpacesKept", " a , b \n", {{" a ", " b "}}, {}, {}},
      {"EmptyFields", ",\na,\n,b\n", {{"", ""}, {"a", ""}, {"", "b"}}, {}, {}},
      {"InvalidUtf8IsData", "x\x41\xb4\x1c,\xff\n", {{"xA\xb4\x1c", "\xff"}}, {}, {}},
      {"Quoted", "\"a,b\",\"c\"\"d\",\"\"\n", {{"a,b", "c\"d", ""}}, {}, {}},
      {"QuotedNoFinalNewline", "\"a\",\"b\"", {{"a", "b"}}, {}, {}},
      {"QuotedTrailingCrAtEnd", "\"a\"\r", {{"a"}}, {}, {}},
      {"QuotedMultiLine", "\"two\nline\",x,\"three\n\nlines\"\n",
       {{"two\nline", "x", "three\n\nlines"}}, {}, {}},
      {"QuotedCrlfReadsAsLf", "A,\"Hello\r\nHi\",B\r\n", {{"A", "Hello\nHi", "B"}}, {}, {}},
      {"QuotedBareCrKept", "\"a\rb\"\n", {{"a\rb"}}, {}, {}},
      {"QuotedOnlyNewlines", "\"\n\n\n\"", {{"\n\n\n"}}, {}, {}},
      {"EvenQuotes", "\"\"\"\"\"\"\"\"", {{"\"\"\""}}, {}, {}},
      {"DoubledQuoteBeforeCrlf", "\"foo\"\"bar\"\r\n", {{"foo\"bar"}}, {}, {}},
      {"DoubledQuoteEndsLine", "\"a\"\"\nb\"\n", {{"a\"\nb"}}, {}, {}},
      {"QuotedAfterUnquoted", "a,\"b\nc\"\n", {{"a", "b\nc"}}, {}, {}},

      // Columns are 1-based byte positions.
      {"BareQuote", "a \"word\",\"b\"\n", {}, at(1, 3, kBare), {}},
      {"BareQuoteInLastField", "\"a word\",b\"", {}, at(1, 11, kBare), {}},
      {"BareQuoteDoubled", "a\"\"b,c\n", {}, at(1, 2, kBare), {}},
      {"BareQuoteColumnCountsBytes", "\xc3\xa9\"\n", {}, at(1, 3, kBare), {}},
      {"ByteOrderMarkThenQuote", "\xef\xbb\xbf\"plate\",date\n", {}, at(1, 4, kBare), {}},
      {"BareQuoteAfterBlankLines", "a\n\n\"b\nc\"\n\nd\"\n", {{"a"}, {"b\nc"}}, at(6, 2, kBare),
       {}},
      {"ExtraneousQuote", "\"a \"word\",\"b\"\n", {}, at(1, 4, kQuote), {}},
      {"QuoteThenSpace", "\"a\" ,b\n", {}, at(1, 3, kQuote), {}},
      {"QuoteThenBareCr", "\"a\"\rb\n", {}, at(1, 3, kQuote), {}},
      {"QuoteThenInvalidByte", "x,\"a\"\xff\n", {}, at(1, 5, kQuote), {}},
      {"QuoteInsideBeforeCrlf", "\"foo\"bar\"\r\n", {}, at(1, 5, kQuote), {}},
      {"QuoteErrorOnLaterLine", "a,\"b\nc\"d,e\n", {}, at(1, 2, 2, kQuote), {}},
      {"BareQuoteOnLaterLine", "\"a\nb\",c\"d\n", {}, at(1, 2, 5, kBare), {}},

      // Input that ends inside quotes: just past the last byte of the last
      // line that had any, its LF included.
      {"EndInsideQuotes", "a,\"bc", {}, at(1, 6, kQuote), {}},
      {"EndInsideQuotesAfterLf", "a,\"bc\n", {}, at(1, 7, kQuote), {}},
      {"EndInsideQuotesAfterCrlf", "a,\"bc\r\n", {}, at(1, 7, kQuote), {}},
      {"EndInsideQuotesAfterTrailingCr", "\"ab\r", {}, at(1, 4, kQuote), {}},
      {"OddQuotes", "\"\"\"\"\"\"\"", {}, at(1, 8, kQuote), {}},
      {"EndInsideQuotesLaterLine", "x\n\"d\n\n,e", {{"x"}}, at(2, 4, 3, kQuote), {}},
      {"EndInsideQuotesAfterBlankLine", "\"a\n\n", {}, at(1, 2, 2, kQuote), {}},

      {"FieldCount", "a,b,c\nd,e\n", {{"a", "b", "c"}}, fieldCount(2), {}},
      {"FieldCountOfSpacesLine", "a,b\n  \n", {{"a", "b"}}, fieldCount(2), {}},
      {"FieldCountNamesStartLine", "a,b\n\n\"x\ny\"\n", {{"a", "b"}}, fieldCount(3), {}},
      {"FieldCountAfterMultiLineRecord", "a,b\n\"x\ny\",z\nc\n", {{"a", "b"}, {"x\ny", "z"}},
       fieldCount(4), {}},

      // A failing source: whole lines first, then its error unchanged,
      // unless the cut-off line is malformed.
      {"ReadErrorAtOnce", "", {}, "read /x: is a directory", "read /x: is a directory"},
      {"ReadErrorAfterLines", "a,b\nc,d\ne,", {{"a", "b"}, {"c", "d"}}, "gzip: invalid checksum",
       "gzip: invalid checksum"},
      {"ReadErrorAtLineEnd", "a,b\n", {{"a", "b"}}, "unexpected EOF", "unexpected EOF"},
      {"ReadErrorBeatsFieldCount", "a,b\nc", {{"a", "b"}}, "unexpected EOF", "unexpected EOF"},
      {"ReadErrorKeepsTrailingCr", "a,b\nc,d\r", {{"a", "b"}}, "unexpected EOF", "unexpected EOF"},
      {"ReadErrorInsideQuotes", "a,b\n\"c\nd", {{"a", "b"}}, "unexpected EOF", "unexpected EOF"},
      {"ReadErrorAfterQuotedLine", "a,b\n\"c\n", {{"a", "b"}}, "unexpected EOF", "unexpected EOF"},
      {"ParseErrorBeatsReadError", "a,b\nc\"", {{"a", "b"}}, at(2, 2, kBare), "unexpected EOF"},
      {"QuoteErrorBeatsReadError", "a,b\n\"c\"d", {{"a", "b"}}, at(2, 3, kQuote), "unexpected EOF"},
  };
}

TEST(CsvReader, ReadsRecordsAndReportsErrors) {
  // Each input is also fed in slivers, so every line crosses reads.
  for (std::size_t chunk : {std::size_t{1 << 20}, std::size_t{1}, std::size_t{3}}) {
    for (const Case& c : cases()) {
      // One read uses a source up, so each case and chunk size gets a new one.
      ScriptedSource source(c.input, chunk, c.readError);
      const ReadOutcome got = readAll(source);
      EXPECT_EQ(got.records, c.records) << c.name << " chunk " << chunk;
      // Both sides are optional, so an unexpected error fails a case that names none.
      EXPECT_EQ(got.error, c.error) << c.name << " chunk " << chunk;
    }
  }
}

// Text whose records end in LF alone: every CR is data, in quotes or not,
// so a value's CR LF comes back as written.
TEST(CsvReader, LfOnlyKeepsEveryCarriageReturn) {
  // A CR directly before the line feed is no part of the line end here. A line holding just a CR
  // is therefore a record of one field, and a CR after a closing quote is malformed and reported
  // at that quote in column 3, although the default mode accepts it.
  const std::vector<Case> lfOnly = {
      {"QuotedCrlfKept", "A,\"Hello\r\nHi\",B\n", {{"A", "Hello\r\nHi", "B"}}, {}, {}},
      {"QuotedCrlfAcrossLines", "\"a\r\n\r\nb\"\n", {{"a\r\n\r\nb"}}, {}, {}},
      {"UnquotedCrBeforeLfKept", "a,b\r\nc,d\n", {{"a", "b\r"}, {"c", "d"}}, {}, {}},
      {"TrailingCrAtEndKept", "a,b\r", {{"a", "b\r"}}, {}, {}},
      {"CrlfLineIsNoBlankLine", "a\n\r\n", {{"a"}, {"\r"}}, {}, {}},
      {"QuoteThenCrlf", "\"a\"\r\n", {}, at(1, 3, kQuote), {}},
      {"LfStillEndsRecords", "a,\"b\nc\"\n\nd,e\n", {{"a", "b\nc"}, {"d", "e"}}, {}, {}},
  };
  for (std::size_t chunk : {std::size_t{1 << 20}, std::size_t{1}, std::size_t{3}}) {
    for (const Case& c : lfOnly) {
      ScriptedSource source(c.input, chunk, c.readError);
      const ReadOutcome got = readAll(source, LineEnds::lfOnly);
      EXPECT_EQ(got.records, c.records) << c.name << " chunk " << chunk;
      EXPECT_EQ(got.error, c.error) << c.name << " chunk " << chunk;
    }
  }
}

TEST(CsvReader, KeepsFailingAfterAnError) {
  struct StickyCase {
    std::string input;
    std::optional<std::string> readError;
    std::string error;
  };
  const std::vector<StickyCase> stickyCases = {
      {"a\"\nb\n", {}, at(1, 2, kBare)},
      {"a,b\nc\n", {}, fieldCount(2)},
      {"a\n", "gzip: invalid header", "gzip: invalid header"},
  };
  for (const StickyCase& c : stickyCases) {
    ScriptedSource source(c.input, 1 << 20, c.readError);
    CsvReader reader(source);
    Result<bool> first = reader.next();
    // Starts from the first result, so a case that fails at once skips the loop below, and the
    // others read on through their good records to the failure.
    Result<bool> more = first;
    while (more && *more) more = reader.next();
    ASSERT_FALSE(more.has_value()) << c.input;
    EXPECT_EQ(more.error().text, c.error);
    // A source that failed would give the same error if asked again, so equal texts prove little.
    // The unchanged count shows that the second failure came without another read.
    const int readsBefore = source.reads();
    Result<bool> again = reader.next();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().text, c.error);
    EXPECT_EQ(source.reads(), readsBefore);
  }
}

TEST(CsvReader, StaysAtTheEnd) {
  ScriptedSource source("a\n", 1 << 20);
  CsvReader reader(source);
  // One record, then the end twice: calling next() after it returned false is allowed and does not
  // become an error.
  for (bool want : {true, false, false}) {
    Result<bool> more = reader.next();
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(more.has_value()) << more.error().text;
    EXPECT_EQ(*more, want);
  }
}

TEST(CsvReaderBlocks, ClassifiesEveryByteAtEveryPosition) {
  for (int at = 0; at < kCsvBlockSize; ++at) {
    for (int byte = 0; byte < 256; ++byte) {
      std::string block(kCsvBlockSize, 'x');
      block[at] = static_cast<char>(byte);
      // The bytewise classifier is the reference for the block one. It is then checked itself
      // against masks worked out from the byte, so the two cannot pass by sharing a mistake.
      const CsvByteMasks want = classifyCsvBlockBytewise(block.data());
      EXPECT_EQ(classifyCsvBlock(block.data()), want) << "byte " << byte << " at " << at;
      // Bit n of a mask stands for byte n of the block, counted from the lowest bit. The shift is
      // defined only while a block has at most 32 bytes.
      const std::uint32_t bit = std::uint32_t{1} << at;
      EXPECT_EQ(want.lineFeeds, byte == '\n' ? bit : 0) << byte;
      EXPECT_EQ(want.commas, byte == ',' ? bit : 0) << byte;
      EXPECT_EQ(want.quotes, byte == '"' ? bit : 0) << byte;
    }
  }
}

// Plain lines are split a block at a time: commas, line ends, CRLFs and
// quotes must be found wherever they fall, in the first block of a line or
// later, a CRLF's two bytes in one block or in two.
TEST(CsvReaderBlocks, SplitsLinesOfEveryLength) {
  std::string input = "h1,h2,h3\n";
  Records want = {{"h1", "h2", "h3"}};
  for (const std::string lineEnd : {"\n", "\r\n"}) {
    // The first field grows from empty to two full blocks, which moves the comma after it through
    // each position of a block. The second field then shifts the rest of the line by up to three
    // bytes more.
    for (std::size_t first = 0; first <= 2 * kCsvBlockSize; ++first) {
      for (std::size_t second = 0; second <= 3; ++second) {
        const std::vector<std::string> fields = {std::string(first, 'a'),
                                                 std::string(second, 'b'), "c"};
        input += fields[0] + "," + fields[1] + "," + fields[2] + lineEnd;
        want.push_back(fields);
      }
    }
  }
  // Longer than one block, so whatever follows it on a line lies beyond that line's first block.
  const std::string pad(kCsvBlockSize + 3, 'p');
  // A quote in a block before the one with the line end, and in that block.
  input += "\"q\"," + pad + ",s\n";
  want.push_back({"q", pad, "s"});
  input += pad + ",\"q,\"\"r\",s\n";
  want.push_back({pad, "q,\"r", "s"});
  // A CR anywhere but before the LF is data; only one CR is dropped.
  input += "t,u\r" + pad + ",v\n";
  want.push_back({"t", "u\r" + pad, "v"});
  input += pad + ",t\ru,v\r\r\n";
  want.push_back({pad, "t\ru", "v\r"});
  input += pad + ",w,\r\n";
  want.push_back({pad, "w", ""});
  input += "\r\n\n" + pad + ",y,z\n";  // after blank lines
  want.push_back({pad, "y", "z"});
  input += pad;  // one field, no final LF
  // Each record in want takes one line, two blank lines were added, and the unfinished field
  // stands on the line after those, hence + 3. A record spanning lines would break this sum.
  const int wrongCountLine = static_cast<int>(want.size()) + 3;
  for (std::size_t chunk : {std::size_t{1 << 20}, std::size_t{1}, std::size_t{15},
                            std::size_t{16}, std::size_t{17}}) {
    ScriptedSource source(input, chunk);
    const ReadOutcome got = readAll(source);
    // Compared inside EXPECT_TRUE, so a mismatch prints the chunk size instead of the two long
    // record lists.
    EXPECT_TRUE(got.records == want) << "chunk " << chunk;
    EXPECT_EQ(got.error, fieldCount(wrongCountLine)) << "chunk " << chunk;
  }
}

TEST(CsvReaderLongLines, JoinsLinesLongerThanTheBuffer) {
  const std::string longField(200'000, 'x');
  std::string quotedBody;
  std::string quotedWant;
  // Each round adds 7 bytes of input and 5 of value, because the doubled quote becomes one and CR
  // LF becomes LF. The field is thus 210,000 bytes in the file and 150,000 when read.
  for (int i = 0; i < 30'000; ++i) {
    quotedBody += "ab\"\"c\r\n";
    quotedWant += "ab\"c\n";
  }
  // The long value comes first without quotes and last within quotes, where the input ends right
  // at the closing quote. Between them stands one record that spans 30,001 lines.
  const std::string input = "h1,h2,h3\n" + longField + ",y,z\r\n" + "1,\"" + quotedBody +
                            "\",2\n" + "p,q,\"" + longField + "\"";
  const Records want = {
      {"h1", "h2", "h3"}, {longField, "y", "z"}, {"1", quotedWant, "2"}, {"p", "q", longField}};
  for (std::size_t chunk : {std::size_t{1 << 20}, std::size_t{65536}, std::size_t{4093}}) {
    ScriptedSource source(input, chunk);
    const ReadOutcome got = readAll(source);
    // *got.error is evaluated only if the check fails, which is when there is an error to print.
    EXPECT_FALSE(got.error.has_value()) << *got.error;
    EXPECT_TRUE(got.records == want) << "chunk " << chunk;
  }
}

TEST(CsvReaderLongLines, CountsLinesAcrossRefills) {
  // Many short records with multi-line quoted fields, read in odd-sized
  // blocks, so that records straddle every refill of the buffer; the error
  // at the end must still name the right line.
  std::string input = "id,text\n";
  Records want = {{"id", "text"}};
  int line = 2;
  for (int i = 0; i < 20'000; ++i) {
    const std::string id = std::to_string(i);
    if (i % 3 == 0) {
      input += id + ",\"a\"\"\r\nb,\"\n";
      want.push_back({id, "a\"\nb,"});
      // The line break inside the quotes makes this record two lines long.
      line += 2;
    } else {
      input += id + ",plain\n";
      want.push_back({id, "plain"});
      line += 1;
    }
  }
  input += "\n\"x\",\"y\" \n";
  line += 1;
  for (std::size_t chunk : {std::size_t{1 << 20}, std::size_t{7777}, std::size_t{65537}}) {
    ScriptedSource source(input, chunk);
    const ReadOutcome got = readAll(source);
    EXPECT_TRUE(got.records == want) << "chunk " << chunk;
    // Column 7 is the closing quote of the second field, which is wrong because a space follows
    // it.
    EXPECT_EQ(got.error, at(line, 7, kQuote)) << "chunk " << chunk;
  }
}

}  // namespace
