/*
 * Turns rows of fields into comma-separated lines for a sink. A record passes field by field
 * through putField, which decides on quoting, into put, which fills the shared buffer_ and drains
 * it when full. Once error_ is set, put and drain do nothing, so writeFields checks for failure
 * only at the end of the record.
 */
#include "platform/csv_writer.h"

#include <utility>

#include "platform/unicode_text.h"

namespace {

bool needsQuotes(std::string_view field) {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  const DecodedRune first = decodeRune(field);
  return first.valid && isWhiteSpace(first.rune);
}

}  // namespace

CsvWriter::CsvWriter(Sink sink) : sink_(std::move(sink)) { buffer_.reserve(kBufferSize); }

void CsvWriter::drain() {
  if (error_ || buffer_.empty()) return;
  Status written = sink_(buffer_);
  if (!written) error_ = std::move(written.error());
  buffer_.clear();
}

void CsvWriter::put(std::string_view bytes) {
  while (!error_ && !bytes.empty()) {
    if (buffer_.empty() && bytes.size() >= kBufferSize) {
      // Nothing to merge with: spare the copy.
      Status written = sink_(bytes);
      if (!written) error_ = std::move(written.error());
      return;
    }
    // The room is never zero here: a buffer that fills up is drained at once, so the loop always
    // advances.
    const std::size_t room = kBufferSize - buffer_.size();
    const std::size_t n = bytes.size() < room ? bytes.size() : room;
    buffer_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (buffer_.size() == kBufferSize) drain();
  }
}

void CsvWriter::put(char byte) { put(std::string_view(&byte, 1)); }

void CsvWriter::putField(std::string_view field) {
  if (!needsQuotes(field)) {
    put(field);
    return;
  }
  put('"');
  for (;;) {
    const std::size_t quote = field.find('"');
    if (quote == std::string_view::npos) break;
    // The piece includes the quote it stopped at and the next put doubles it: a"b goes out as
    // "a""b".
    put(field.substr(0, quote + 1));
    put('"');
    field.remove_prefix(quote + 1);
  }
  put(field);
  put('"');
}

template <class Text>
Status CsvWriter::writeFields(std::span<const Text> fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) put(',');
    putField(fields[i]);
  }
  put('\n');
  return error();
}

Status CsvWriter::writeRecord(std::span<const std::string_view> fields) {
  return writeFields(fields);
}

Status CsvWriter::writeRecord(std::span<const std::string> fields) { return writeFields(fields); }

Status CsvWriter::flush() {
  drain();
  return error();
}

Status CsvWriter::error() const {
  if (error_) return failure(*error_);
  return {};
}
