#include "platform/csv_reader.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <utility>

#include "platform/csv_bytes.h"

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

constexpr std::string_view kBareQuote = "bare \" in non-quoted-field";
constexpr std::string_view kQuote = "extraneous or missing \" in quoted-field";

Error parseError(int recordLine, int line, std::size_t column, std::string_view what) {
  if (recordLine != line) {
    return Error{fmt::format("record on line {}; parse error on line {}, column {}: {}", recordLine,
                             line, column, what)};
  }
  return Error{fmt::format("parse error on line {}, column {}: {}", line, column, what)};
}

}  // namespace

CsvReader::CsvReader(ByteSource& source, LineEnds lineEnds)
    : source_(source), foldCrLf_(lineEnds == LineEnds::lfOrCrLf), buffer_(kBlockSize + kCsvBlockSize) {}

std::size_t CsvReader::capacity() const { return buffer_.size() - kCsvBlockSize; }

// Makes room at the end of the buffer and reads one block. Bytes from
// recordBase_ on are kept: a quoted field may span lines, and its earlier
// lines are still being parsed.
void CsvReader::fill(std::size_t& scanFrom) {
  if (end_ == capacity()) {
    const std::size_t shift = recordBase_;
    if (shift > 0) {
      std::memmove(buffer_.data(), buffer_.data() + shift, end_ - shift);
      begin_ -= shift;
      end_ -= shift;
      scanFrom -= shift;
      recordBase_ = 0;
    }
    // Grow rather than read in slivers once one record fills half the
    // buffer; lines have no length limit.
    if (end_ > capacity() / 2) buffer_.resize(capacity() * 2 + kCsvBlockSize);
  }
  Result<std::size_t> n = source_.read(std::span<char>(buffer_.data() + end_, capacity() - end_));
  if (!n) {
    sourceError_ = std::move(n.error());
  } else if (*n == 0) {
    sourceEnded_ = true;
  } else {
    end_ += *n;
  }
}

bool CsvReader::splitPlainLine() {
  if (!fieldsPerRecord_) return false;
  const std::size_t fieldCount = *fieldsPerRecord_;
  fields_.resize(fieldCount);
  std::string_view* const fields = fields_.data();
  std::size_t taken = 0;
  const char* const line = buffer_.data() + begin_;
  const char* const buffered = buffer_.data() + end_;
  const char* fieldBegin = line;
  // False when the line has more fields than the first record.
  const auto takeFields = [&](const char* block, std::uint32_t commas) {
    for (; commas != 0; commas &= commas - 1) {
      if (taken == fieldCount) return false;
      const char* comma = block + std::countr_zero(commas);
      fields[taken++] = std::string_view(fieldBegin, static_cast<std::size_t>(comma - fieldBegin));
      fieldBegin = comma + 1;
    }
    return true;
  };
  // Bytes past the buffered ones are stale; their bits are dropped.
  for (const char* block = line; block < buffered; block += kCsvBlockSize) {
    CsvByteMasks masks = classifyCsvBlock(block);
    if (buffered - block < kCsvBlockSize) {
      const std::uint32_t kept = (std::uint32_t{1} << (buffered - block)) - 1;
      masks.lineFeeds &= kept;
      masks.commas &= kept;
      masks.quotes &= kept;
    }
    if (masks.lineFeeds == 0) {
      if (masks.quotes != 0 || !takeFields(block, masks.commas)) break;
      continue;
    }
    const int lineFeed = std::countr_zero(masks.lineFeeds);
    const std::uint32_t before = (std::uint32_t{1} << lineFeed) - 1;
    const char* const lineEnd = block + lineFeed;
    // A CR right before the LF is no part of the last field; any other CR
    // is data, as in the general parser.
    const char* const contentEnd =
        foldCrLf_ && lineEnd != line && lineEnd[-1] == '\r' ? lineEnd - 1 : lineEnd;
    if ((masks.quotes & before) != 0 || contentEnd == line ||
        !takeFields(block, masks.commas & before) || taken + 1 != fieldCount) {
      break;
    }
    fields[taken] = std::string_view(fieldBegin, static_cast<std::size_t>(contentEnd - fieldBegin));
    begin_ = static_cast<std::size_t>(lineEnd + 1 - buffer_.data());
    ++lineNumber_;
    return true;
  }
  return false;
}

CsvReader::Line CsvReader::readLine() {
  std::size_t scanFrom = begin_;
  for (;;) {
    const auto* lf =
        static_cast<const char*>(std::memchr(buffer_.data() + scanFrom, '\n', end_ - scanFrom));
    if (lf != nullptr) {
      const std::size_t lineBegin = begin_;
      std::size_t lineEnd = static_cast<std::size_t>(lf - buffer_.data()) + 1;
      begin_ = lineEnd;
      ++lineNumber_;
      // CRLF reads as LF; the LF that is left behind is never looked at.
      if (foldCrLf_ && lineEnd - lineBegin >= 2 && buffer_[lineEnd - 2] == '\r') {
        buffer_[lineEnd - 2] = '\n';
        --lineEnd;
      }
      return Line{lineBegin, lineEnd, LineState::ok};
    }
    scanFrom = end_;
    if (sourceEnded_ || sourceError_) break;
    fill(scanFrom);
  }
  const std::size_t lineBegin = begin_;
  std::size_t lineEnd = end_;
  begin_ = end_;
  ++lineNumber_;
  if (sourceError_) return Line{lineBegin, lineEnd, LineState::failed};
  if (lineEnd == lineBegin) return Line{lineBegin, lineEnd, LineState::end};
  if (foldCrLf_ && buffer_[lineEnd - 1] == '\r') --lineEnd;
  return Line{lineBegin, lineEnd, LineState::ok};
}

Result<bool> CsvReader::next() {
  if (failed_) return failure(*failed_);
  if (splitPlainLine()) return true;
  fields_.clear();
  spans_.clear();
  Line line{};
  for (;;) {
    recordBase_ = begin_;
    line = readLine();
    const bool blank =
        line.end == line.begin || (line.end - line.begin == 1 && buffer_[line.begin] == '\n');
    if (line.state != LineState::ok || !blank) break;
  }
  if (line.state == LineState::end) return false;
  if (!parseRecord(line)) return failure(*failed_);
  return true;
}

bool CsvReader::checkFieldCount(int recordLine, std::size_t count) {
  if (!fieldsPerRecord_) {
    fieldsPerRecord_ = count;
  } else if (count != *fieldsPerRecord_) {
    failed_ = Error{fmt::format("record on line {}: wrong number of fields", recordLine)};
    fields_.clear();
    return false;
  }
  return true;
}

// Quoted fields are unescaped in place: their text only ever shrinks
// ("" becomes ", a CR before an LF is gone), so the writing position never
// overtakes the reading one and every field stays a view into the buffer.
bool CsvReader::parseRecord(Line line) {
  const int recordLine = lineNumber_;
  char* base = buffer_.data() + recordBase_;
  std::size_t lineBegin = line.begin - recordBase_;
  std::size_t lineEnd = line.end - recordBase_;
  std::size_t pos = lineBegin;
  // The last line with bytes in it, for input that ends inside quotes.
  int lastLine = lineNumber_;
  std::size_t lastLineSize = lineEnd - lineBegin;
  std::optional<Error> syntaxError;

  const auto column = [&](std::size_t at) { return at - lineBegin + 1; };

  // Nearly every line holds no quote at all: then its fields are simply the
  // pieces between commas.
  const bool hasQuote = std::memchr(base + lineBegin, '"', lineEnd - lineBegin) != nullptr;
  // A record of one line stays where it is, so its fields can point into
  // the buffer at once.
  if (!hasQuote) {
    if (line.state == LineState::failed) {
      failed_ = sourceError_;
      return false;
    }
    const char* at = base + pos;
    const char* const contentEnd =
        base + lineEnd - (lineEnd > lineBegin && base[lineEnd - 1] == '\n' ? 1 : 0);
    for (;;) {
      const auto* comma = static_cast<const char*>(std::memchr(at, ',', contentEnd - at));
      if (comma == nullptr) break;
      fields_.emplace_back(at, static_cast<std::size_t>(comma - at));
      at = comma + 1;
    }
    fields_.emplace_back(at, static_cast<std::size_t>(contentEnd - at));
    return checkFieldCount(recordLine, fields_.size());
  }

  for (bool more = true; more;) {
    if (pos == lineEnd || base[pos] != '"') {
      const char* start = base + pos;
      const std::size_t rest = lineEnd - pos;
      const auto* comma = static_cast<const char*>(std::memchr(start, ',', rest));
      std::size_t size = 0;
      if (comma != nullptr) {
        size = static_cast<std::size_t>(comma - start);
      } else {
        size = rest - (rest > 0 && start[rest - 1] == '\n' ? 1 : 0);
      }
      if (const auto* quote = static_cast<const char*>(std::memchr(start, '"', size))) {
        syntaxError = parseError(recordLine, lineNumber_,
                                 column(static_cast<std::size_t>(quote - base)), kBareQuote);
        break;
      }
      spans_.push_back(FieldSpan{pos, size});
      pos += size + 1;
      more = comma != nullptr;
      continue;
    }

    ++pos;  // the opening quote
    const std::size_t fieldBegin = pos;
    std::size_t out = pos;
    const auto keep = [&](std::size_t from, std::size_t size) {
      if (out != from) std::memmove(base + out, base + from, size);
      out += size;
    };
    for (;;) {
      const auto* quote = static_cast<const char*>(std::memchr(base + pos, '"', lineEnd - pos));
      if (quote != nullptr) {
        const auto at = static_cast<std::size_t>(quote - base);
        keep(pos, at - pos);
        pos = at + 1;
        if (pos < lineEnd && base[pos] == '"') {
          base[out++] = '"';
          ++pos;
        } else if (pos < lineEnd && base[pos] == ',') {
          ++pos;
          spans_.push_back(FieldSpan{fieldBegin, out - fieldBegin});
          break;
        } else if (pos == lineEnd || (pos + 1 == lineEnd && base[pos] == '\n')) {
          spans_.push_back(FieldSpan{fieldBegin, out - fieldBegin});
          more = false;
          break;
        } else {
          syntaxError = parseError(recordLine, lineNumber_, column(at), kQuote);
          more = false;
          break;
        }
      } else if (pos < lineEnd) {
        keep(pos, lineEnd - pos);
        pos = lineEnd;
        if (line.state == LineState::failed) {
          more = false;
          break;
        }
        line = readLine();
        base = buffer_.data() + recordBase_;
        lineBegin = line.begin - recordBase_;
        lineEnd = line.end - recordBase_;
        pos = lineBegin;
        if (line.state == LineState::end) line.state = LineState::ok;
        if (lineEnd > lineBegin) {
          lastLine = lineNumber_;
          lastLineSize = lineEnd - lineBegin;
        }
      } else {
        if (line.state != LineState::failed) {
          syntaxError = parseError(recordLine, lastLine, lastLineSize + 1, kQuote);
        }
        more = false;
        break;
      }
    }
    if (syntaxError) break;
  }

  if (syntaxError) {
    failed_ = std::move(syntaxError);
    return false;
  }
  if (line.state == LineState::failed) {
    failed_ = sourceError_;
    return false;
  }

  if (!checkFieldCount(recordLine, spans_.size())) return false;
  fields_.reserve(spans_.size());
  for (const FieldSpan& span : spans_) fields_.emplace_back(base + span.offset, span.size);
  return true;
}
