#pragma once
// Reads comma-separated records after RFC 4180 from a ByteSource.
//
// Lines end at LF; a CR right before an LF is dropped, inside quoted fields
// too, and so is one CR that ends input without a final LF. A reader made
// with LineEnds::lfOnly keeps every CR as data instead, for text whose
// writer ends records with LF alone and keeps CR LF inside values. Lines with no
// bytes are skipped but still counted. A field that starts with a double
// quote is quoted: "" inside it is one quote, and commas and line breaks are
// data. The first record fixes the number of fields of every later one.
//
// Errors carry 1-based physical line numbers and 1-based byte columns:
//   parse error on line L, column C: bare " in non-quoted-field
//   record on line S; parse error on line L, column C: extraneous or missing " in quoted-field
//   record on line S: wrong number of fields
// A failure of the source passes up unchanged, after every line that was
// complete before it; a syntax error in the line cut short by the failure
// is reported instead. Once next() fails, it keeps failing the same way.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/byte_source.h"
#include "platform/error.h"

enum class LineEnds { lfOrCrLf, lfOnly };

class CsvReader {
 public:
  // Borrows `source`, which must outlive the reader.
  explicit CsvReader(ByteSource& source, LineEnds lineEnds = LineEnds::lfOrCrLf);

  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // Advances to the next record. Returns true when fields() holds one, false
  // at the clean end of input, or the error that ended the read.
  [[nodiscard]] Result<bool> next();

  // The fields of the current record, unquoted. They point into the
  // reader's buffer and stay valid until the next call of next().
  [[nodiscard]] std::span<const std::string_view> fields() const { return fields_; }

 private:
  enum class LineState { ok, end, failed };

  // One physical line in buffer_: [begin, end), CRLF already folded to LF.
  struct Line {
    std::size_t begin;
    std::size_t end;
    LineState state;
  };

  struct FieldSpan {
    std::size_t offset;  // from recordBase_
    std::size_t size;
  };

  // Takes the next record when it is a whole line in the buffer with no
  // quote and as many fields as the first record; otherwise leaves the read
  // position for the general parser.
  bool splitPlainLine();
  Line readLine();
  void fill(std::size_t& scanFrom);
  // Bytes the buffer can hold; past them it keeps room for one block that
  // splitPlainLine may read beyond the buffered bytes.
  [[nodiscard]] std::size_t capacity() const;
  // Parses the record that starts with `line` into fields_, or sets failed_.
  bool parseRecord(Line line);
  // Records the first record's field count, or checks `count` against it and
  // sets failed_.
  bool checkFieldCount(int recordLine, std::size_t count);

  ByteSource& source_;
  const bool foldCrLf_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;       // first unread byte
  std::size_t end_ = 0;         // end of buffered bytes
  std::size_t recordBase_ = 0;  // start of the record being parsed; kept across refills
  bool sourceEnded_ = false;
  std::optional<Error> sourceError_;
  std::optional<Error> failed_;
  int lineNumber_ = 0;
  std::optional<std::size_t> fieldsPerRecord_;
  std::vector<FieldSpan> spans_;
  std::vector<std::string_view> fields_;
};
