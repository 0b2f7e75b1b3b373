// The CSV reader on arbitrary bytes, and the writer and reader against each
// other: what CsvWriter writes, CsvReader reads back as the same fields.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "memory_streams.h"
#include "platform/csv_reader.h"
#include "platform/csv_writer.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

// Reads every record of arbitrary input. Every record has as many fields as
// the first, and a failure repeats on every later call.
void readArbitrary(FuzzedDataProvider& in) {
  const std::size_t chunk = in.ConsumeIntegralInRange<std::size_t>(1, 300);
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  ChunkedSource source(bytes, chunk);
  CsvReader reader(source);
  std::size_t fieldsPerRecord = 0;
  for (std::size_t records = 0;; ++records) {
    const Result<bool> next = reader.next();
    if (!next) {
      const Result<bool> again = reader.next();
      if (again || again.error() != next.error()) fail("a read error does not repeat");
      return;
    }
    if (!*next) return;
    if (records > bytes.size()) fail("more records than input bytes");
    const std::size_t fields = reader.fields().size();
    if (records == 0) fieldsPerRecord = fields;
    if (fields != fieldsPerRecord) fail("a record with another field count was accepted");
  }
}

// What the reader returns for a field the writer wrote: quoted CR LF pairs
// fold to LF like every other line end.
std::string readBack(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\r' && i + 1 < field.size() && field[i + 1] == '\n') continue;
    out += field[i];
  }
  return out;
}

void roundTrip(FuzzedDataProvider& in) {
  const std::size_t fieldsPerRecord = in.ConsumeIntegralInRange<std::size_t>(1, 6);
  const std::size_t recordCount = in.ConsumeIntegralInRange<std::size_t>(1, 12);
  const std::size_t chunk = in.ConsumeIntegralInRange<std::size_t>(1, 300);
  std::vector<std::vector<std::string>> records;
  for (std::size_t r = 0; r < recordCount; ++r) {
    std::vector<std::string> record;
    for (std::size_t f = 0; f < fieldsPerRecord; ++f) record.push_back(in.ConsumeRandomLengthString(80));
    // A record of one empty field is an empty line, which readers skip.
    if (fieldsPerRecord == 1 && record[0].empty()) record[0] = "x";
    records.push_back(std::move(record));
  }

  std::string text;
  CsvWriter writer([&text](std::string_view bytes) -> Status {
    text.append(bytes);
    return {};
  });
  for (const auto& record : records) {
    if (!writer.writeRecord(std::span<const std::string>(record))) fail("writing to memory failed");
  }
  if (!writer.flush()) fail("flushing to memory failed");
  if (text.empty() || text.back() != '\n') fail("the written text does not end in a line feed");

  ChunkedSource source(text, chunk);
  CsvReader reader(source);
  for (const auto& record : records) {
    const Result<bool> next = reader.next();
    if (!next) {
      std::fprintf(stderr, "error: %s\n", next.error().text.c_str());
      fail("the reader refused what the writer wrote");
    }
    if (!*next) fail("the reader ended before the last record");
    const auto fields = reader.fields();
    if (fields.size() != record.size()) fail("the field count changed");
    for (std::size_t f = 0; f < record.size(); ++f) {
      if (fields[f] != readBack(record[f])) fail("a field changed on the way through the file");
    }
  }
  const Result<bool> end = reader.next();
  if (!end || *end) fail("the reader found more than the writer wrote");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    roundTrip(in);
  } else {
    readArbitrary(in);
  }
  return 0;
}
