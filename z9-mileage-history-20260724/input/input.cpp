#include "input/input.h"

#include <fmt/format.h>

#include "facts/import_constants.h"
#include "input/input_syntax.h"
#include "platform/file_source.h"
#include "platform/gzip_source.h"
#include "platform/text_quote.h"
#include "platform/unicode_text.h"
#include "status/counting_source.h"
#include "status/progress.h"

namespace {

bool hasGzipSuffix(std::string_view path) {
  if (path.size() < 3) return false;
  const std::string_view tail = path.substr(path.size() - 3);
  return tail[0] == '.' && (tail[1] == 'g' || tail[1] == 'G') && (tail[2] == 'z' || tail[2] == 'Z');
}

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view needsColumns = "input CSV needs plate,date,daily_mileage_km";

Status checkHeader(std::span<const std::string_view> header) {
  if (header.size() < 3) return failure(std::string(needsColumns));
  std::vector<std::string> names(header.begin(), header.end());
  if (names[0].starts_with(byteOrderMark)) names[0].erase(0, byteOrderMark.size());
  if (names[0] != "plate" || names[1] != "date" || names[2] != "daily_mileage_km") {
    return failure(fmt::format("unexpected CSV header: {}", formatList(names)));
  }
  return {};
}

// The distinct dates of the input, one bit per possible day: dates are
// checked before they get here, and rows arrive by the million.
class DateSet {
 public:
  DateSet() : bits_(10000 * 12 * 31 / 64 + 1) {}

  // `date` is a valid YYYY-MM-DD. Returns whether it is new to the set.
  bool insert(std::string_view date) {
    const auto digit = [&](std::size_t at) { return static_cast<unsigned>(date[at] - '0'); };
    const unsigned year = digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3);
    const unsigned month = digit(5) * 10 + digit(6);
    const unsigned day = digit(8) * 10 + digit(9);
    const unsigned index = (year * 12 + month - 1) * 31 + day - 1;
    std::uint64_t& word = bits_[index / 64];
    const std::uint64_t bit = std::uint64_t{1} << (index % 64);
    if ((word & bit) != 0) return false;
    word |= bit;
    ++size_;
    return true;
  }

  [[nodiscard]] std::int64_t size() const { return size_; }

 private:
  std::vector<std::uint64_t> bits_;
  std::int64_t size_ = 0;
};

// Rows of one plate usually come together; only a change of plate needs a
// look into the set.
class PlateCollector {
 public:
  explicit PlateCollector(TextSet& plates) : plates_(plates) {}

  void insert(std::string_view plate) {
    if (plate == last_) return;
    if (plates_.find(plate) == plates_.end()) plates_.emplace(plate);
    last_.assign(plate);
  }

 private:
  TextSet& plates_;
  std::string last_;
};

}  // namespace

Result<InputRecord> checkInputRecord(std::span<const std::string_view> fields, std::int64_t row) {
  // Every record has the header's field count; fewer than three means the
  // header does not name the three columns.
  if (fields.size() < 3) return failure(std::string(needsColumns));
  const auto mileage = parseMileage(trimSpace(fields[2]));
  if (!mileage) {
    return failure(fmt::format("invalid mileage at row {}: {}", row, quoteText(fields[2])));
  }
  const std::string_view date = trimSpace(fields[1]);
  if (!isValidInputDate(date)) {
    return failure(fmt::format("invalid date at row {}: {}", row, quoteText(date)));
  }
  const std::string_view plate = trimSpace(fields[0]);
  if (plate.empty()) return failure(fmt::format("empty plate at row {}", row));
  return InputRecord{plate, date, *mileage};
}

Result<std::unique_ptr<ByteSource>> openCSV(const std::string& inputPath) {
  auto opened = FileSource::open(inputPath);
  if (!opened) return failure(opened.error());
  // The status line shows the share of the file read, compressed or not.
  auto file = std::make_unique<CountingSource>(std::move(*opened));
  if (!hasGzipSuffix(inputPath)) return std::unique_ptr<ByteSource>(std::move(file));
  auto gzip = GzipSource::open(std::move(file));
  if (!gzip) return failure(gzip.error());
  return std::unique_ptr<ByteSource>(std::move(*gzip));
}

Result<InputReader> InputReader::open(const std::string& inputPath, InputHeader header) {
  auto input = openCSV(inputPath);
  if (!input) return failure(input.error());
  InputReader reader;
  reader.source_ = std::move(*input);
  reader.reader_ = std::make_unique<CsvReader>(*reader.source_);
  auto first = reader.reader_->next();
  if (!first) return failure(first.error());
  if (!*first) return failure("EOF");
  if (header == InputHeader::check) {
    if (auto checked = checkHeader(reader.reader_->fields()); !checked) {
      return failure(checked.error());
    }
  }
  return reader;
}

Result<InputScan> scanInput(const std::string& inputPath) {
  auto reader = InputReader::open(inputPath, InputHeader::check);
  if (!reader) return failure(reader.error());

  InputScan scan;
  sourceStats& stats = scan.Stats;
  PlateCollector plates(scan.Plates);
  DateSet dates;
  double totalKM = 0;
  for (;;) {
    auto more = reader->next();
    if (!more) return failure(more.error());
    if (!*more) break;
    const auto [plate, date, mileage] = reader->record();

    plates.insert(plate);
    // Only a date not seen before can move the bounds: equal dates have
    // equal bytes.
    if (dates.insert(date)) {
      if (stats.MinDate.empty() || date < stats.MinDate) stats.MinDate.assign(date);
      if (date > stats.MaxDate) stats.MaxDate.assign(date);
    }
    ++stats.Rows;
    progressRow();
    totalKM += mileage;
    if (mileage > 0) {
      ++stats.Positive;
    } else {
      ++stats.Zero;
    }
  }
  stats.Vehicles = static_cast<std::int64_t>(scan.Plates.size());
  stats.PlateCount = stats.Vehicles;
  stats.Dates = dates.size();
  stats.TotalKM = z9::round(totalKM);
  return scan;
}
