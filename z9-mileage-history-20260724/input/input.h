#pragma once
// The input file: plain or gzip CSV of plate, date and daily kilometres, and
// the first pass over it, which validates every row and sums the statistics.

#include <memory>
#include <string>
#include <string_view>

#include "platform/byte_source.h"
#include "platform/error.h"
#include "report/report.h"
#include "platform/text_hash.h"

// Opens the input for reading; a path ending in ".gz" in any letter case is
// decoded as gzip, whose first member header is checked here. The caller owns
// the stream; destroying it closes the decoder and then the file.
[[nodiscard]] Result<std::unique_ptr<ByteSource>> openCSV(const std::string& inputPath);

// One data record of the input, trimmed and checked. The views borrow the
// reader's fields.
struct InputRecord {
  std::string_view Plate;
  std::string_view Date;
  double Mileage = 0;
};

// Checks a data record in the order operators are told about: mileage, then
// date, then plate. `row` is the record's number with the header as row 1.
[[nodiscard]] Result<InputRecord> checkInputRecord(std::span<const std::string_view> fields,
                                                   std::int64_t row);

struct InputScan {
  sourceStats Stats;
  TextSet Plates;  // distinct trimmed plates
};

// Reads the whole input once. The input is closed on every way out.
[[nodiscard]] Result<InputScan> scanInput(const std::string& inputPath);
