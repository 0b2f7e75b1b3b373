#pragma once
// The input file: plain or gzip CSV of plate, date and daily kilometres; the
// reader of its checked records that both passes over it share; and the
// first pass, which validates every row and sums the statistics.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/byte_source.h"
#include "platform/csv_reader.h"
#include "platform/error.h"
#include "platform/text_hash.h"
#include "stats/run_stats.h"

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
// A record of fewer than three fields fails with
// "input CSV needs plate,date,daily_mileage_km".
[[nodiscard]] Result<InputRecord> checkInputRecord(std::span<const std::string_view> fields,
                                                   std::int64_t row);

// What open() does with the header record.
enum class InputHeader {
  check,  // it must name plate, date and daily_mileage_km, in that order
  skip,   // discarded unexamined: the stage load trusts the scan's check
};

class InputReader {
 public:
  // Opens the input with openCSV and reads its header record. Fails with
  // openCSV's or the CSV reader's error, "EOF" for an input without any
  // record, and with `check` for a header with fewer than three fields
  // ("input CSV needs plate,date,daily_mileage_km") or other names
  // ("unexpected CSV header: [...]"; a byte order mark before the first
  // name is ignored). The input is closed on every way out.
  [[nodiscard]] static Result<InputReader> open(const std::string& inputPath, InputHeader header);

  InputReader(InputReader&&) noexcept = default;
  InputReader& operator=(InputReader&&) noexcept = default;

  // Advances to the next data record. Returns true when record() holds it,
  // false at the clean end of the input, or the error that ended the read:
  // the CSV reader's, "input CSV needs plate,date,daily_mileage_km" for a
  // record of fewer than three fields (only a skipped header lets one
  // through), or checkInputRecord's with the record numbered records() + 2,
  // the header being row 1. Once it fails, the reader is not to be used.
  [[nodiscard]] Result<bool> next();

  // The current record; its views stay valid until the next call of next().
  [[nodiscard]] const InputRecord& record() const { return record_; }

  // The data records taken so far.
  [[nodiscard]] std::int64_t records() const { return records_; }

 private:
  InputReader() = default;

  std::unique_ptr<ByteSource> source_;
  // Borrows *source_; held apart so that moving the reader keeps the views.
  std::unique_ptr<CsvReader> reader_;
  InputRecord record_;
  std::int64_t records_ = 0;
};

// Inlined into the passes' loops, which run it once a row: as a call it
// added some 4 % to the scan's instructions.
[[gnu::always_inline]] inline Result<bool> InputReader::next() {
  auto more = reader_->next();
  if (!more || !*more) return more;
  auto record = checkInputRecord(reader_->fields(), records_ + 2);
  if (!record) return failure(std::move(record.error()));
  record_ = *record;
  ++records_;
  return true;
}

struct InputScan {
  sourceStats Stats;
  TextSet Plates;  // distinct trimmed plates
};

// Reads the whole input once. The input is closed on every way out.
[[nodiscard]] Result<InputScan> scanInput(const std::string& inputPath);
