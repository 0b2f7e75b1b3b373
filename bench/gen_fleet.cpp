// Writes a synthetic fleet's daily mileage for the reporting period, for
// benchmarks and manual runs at realistic sizes:
//
//   gen_fleet --plates N --out FILE [--gzip] [--bad-rows K] [--crlf]
//             [--mapping-csv FILE]
//
// N plates x 181 days (2026-01-01..2026-06-30), plate-major. The output is
// the same for the same arguments on every run: all variety comes from a
// fixed-seed generator, never from the clock. --bad-rows corrupts K rows,
// spread evenly over the file, each in one field (mileage, date or plate).
// --mapping-csv writes "vin,plate" for every plate.

#include <zlib.h>

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace {

constexpr int kDays = 181;

// splitmix64: small, fast and fully determined by its seed.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }

 private:
  std::uint64_t state_;
};

// A buffered sink over a plain file or a gzip stream.
class Output {
 public:
  ~Output() { close(); }

  bool open(const std::string& path, bool gzip) {
    gzip_ = gzip;
    if (gzip) {
      gz_ = gzopen(path.c_str(), "wb6");
      if (gz_ != nullptr) gzbuffer(gz_, 1 << 18);
      return gz_ != nullptr;
    }
    file_ = std::fopen(path.c_str(), "wb");
    return file_ != nullptr;
  }

  void write(std::string_view text) {
    if (buffer_.size() + text.size() > kFlushAt) flush();
    buffer_.append(text);
  }

  bool close() {
    flush();
    bool closedOK = ok_;
    if (gz_ != nullptr) {
      closedOK = gzclose(gz_) == Z_OK && closedOK;
      gz_ = nullptr;
    }
    if (file_ != nullptr) {
      closedOK = std::fclose(file_) == 0 && closedOK;
      file_ = nullptr;
    }
    return closedOK;
  }

 private:
  static constexpr std::size_t kFlushAt = 1 << 20;

  void flush() {
    if (buffer_.empty()) return;
    if (gzip_ && gz_ != nullptr) {
      ok_ = gzwrite(gz_, buffer_.data(), static_cast<unsigned>(buffer_.size())) ==
                static_cast<int>(buffer_.size()) &&
            ok_;
    } else if (file_ != nullptr) {
      ok_ = std::fwrite(buffer_.data(), 1, buffer_.size(), file_) == buffer_.size() && ok_;
    }
    buffer_.clear();
  }

  bool gzip_ = false;
  gzFile gz_ = nullptr;
  std::FILE* file_ = nullptr;
  std::string buffer_;
  bool ok_ = true;
};

// Province abbreviations as they lead civil plates.
constexpr std::array<std::string_view, 31> kProvinces = {
    "京", "津", "沪", "渝", "冀", "豫", "云", "辽", "黑", "湘", "皖", "鲁", "新", "苏", "浙", "赣",
    "鄂", "桂", "甘", "晋", "蒙", "陕", "吉", "闽", "贵", "粤", "青", "藏", "川", "宁", "琼"};

// Issuing-office letters: I and O are never used.
constexpr std::string_view kOfficeLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ";

constexpr std::uint64_t kPlateSpace = kProvinces.size() * kOfficeLetters.size() * 100000;

// A multiplier coprime to the plate space (2^8 * 3 * 5^5 * 31) makes
// index -> plate one-to-one; near the golden ratio of the space, it moves
// every field of the plate from one index to the next.
constexpr std::uint64_t kPlateMultiplier = 45981731;
static_assert(kPlateMultiplier % 2 != 0 && kPlateMultiplier % 3 != 0 && kPlateMultiplier % 5 != 0 &&
              kPlateMultiplier % 31 != 0);

std::string plateFor(std::uint64_t index) {
  const std::uint64_t code = (index * kPlateMultiplier + 12345) % kPlateSpace;
  const std::uint64_t serial = code % 100000;
  const std::uint64_t office = (code / 100000) % kOfficeLetters.size();
  const std::uint64_t province = code / 100000 / kOfficeLetters.size();
  std::string plate(kProvinces[province]);
  plate.push_back(kOfficeLetters[office]);
  // About one in eight is a green new-energy plate with a D or F before the
  // serial; province, office and serial already tell plates apart.
  const std::uint64_t mix = (code * 0x9e3779b97f4a7c15ULL) >> 59;
  if (mix < 4) plate.push_back(mix < 2 ? 'D' : 'F');
  char digits[6];
  std::snprintf(digits, sizeof digits, "%05u", static_cast<unsigned>(serial));
  plate.append(digits, 5);
  return plate;
}

// VIN characters: digits and capitals without I, O and Q.
constexpr std::string_view kVinAlphabet = "0123456789ABCDEFGHJKLMNPRSTUVWXYZ";

int vinValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  static constexpr std::string_view letters = "ABCDEFGHJKLMNPRSTUVWXYZ";
  static constexpr int values[] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4,
                                   5, 7, 9, 2, 3, 4, 5, 6, 7, 8, 9};
  return values[letters.find(c)];
}

// Seventeen characters with a valid check digit in position 9. The serial,
// plant and maker fields together encode the index, so VINs are unique.
std::string vinFor(std::uint64_t index) {
  static constexpr std::array<std::string_view, 4> makers = {"LSV", "LFV", "LGW", "LVS"};
  Random random(index * 0x2545f4914f6cdd1dULL + 7);
  std::string vin(makers[(index / 33000000) % makers.size()]);
  for (int i = 0; i < 5; ++i) vin.push_back(kVinAlphabet[random.below(kVinAlphabet.size())]);
  vin.push_back('0');                  // check digit, filled below
  vin.push_back("LMNPRS"[index % 6]);  // model year 2020..2025
  vin.push_back(kVinAlphabet[(index / 1000000) % kVinAlphabet.size()]);
  char serial[7];
  std::snprintf(serial, sizeof serial, "%06u", static_cast<unsigned>(index % 1000000));
  vin.append(serial, 6);

  static constexpr int weights[17] = {8, 7, 6, 5, 4, 3, 2, 10, 0, 9, 8, 7, 6, 5, 4, 3, 2};
  int sum = 0;
  for (int i = 0; i < 17; ++i) sum += vinValue(vin[i]) * weights[i];
  const int check = sum % 11;
  vin[8] = check == 10 ? 'X' : static_cast<char>('0' + check);
  return vin;
}

std::vector<std::string> periodDates() {
  static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30};
  std::vector<std::string> dates;
  dates.reserve(kDays);
  for (int month = 1; month <= 6; ++month) {
    for (int day = 1; day <= monthDays[month - 1]; ++day) {
      std::string date = "2026-00-00";
      date[5] = static_cast<char>('0' + month / 10);
      date[6] = static_cast<char>('0' + month % 10);
      date[8] = static_cast<char>('0' + day / 10);
      date[9] = static_cast<char>('0' + day % 10);
      dates.push_back(std::move(date));
    }
  }
  return dates;
}

// A day's kilometres in thousandths, as the fleet drives: some idle days,
// mostly ordinary distances, now and then a long haul, never above 2500.
std::uint64_t dailyMilliKm(Random& random, std::uint64_t vehicleScale) {
  const std::uint64_t roll = random.below(100);
  if (roll < 9) return 0;
  std::uint64_t km = random.below(vehicleScale * 1000);
  if (roll >= 98) km += random.below(2500 * 1000);
  if (random.below(4) == 0) km -= km % 1000;  // whole kilometres
  return km > 2500 * 1000 ? 2500 * 1000 : km;
}

void appendMilliKm(std::string& out, std::uint64_t milli) {
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof text, milli / 1000);
  (void)ec;
  out.append(text, end);
  std::uint64_t fraction = milli % 1000;
  if (fraction == 0) return;
  char decimals[4] = {static_cast<char>('0' + fraction / 100),
                      static_cast<char>('0' + fraction / 10 % 10),
                      static_cast<char>('0' + fraction % 10), 0};
  std::size_t length = 3;
  while (decimals[length - 1] == '0') --length;
  out.push_back('.');
  out.append(decimals, length);
}

struct Options {
  std::uint64_t plates = 0;
  std::string out;
  bool gzip = false;
  std::uint64_t badRows = 0;
  bool crlf = false;
  std::string mappingCSV;
};

std::optional<std::uint64_t> parseCount(const char* text) {
  std::uint64_t value = 0;
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  if (ec != std::errc{} || ptr != end || ptr == text) return std::nullopt;
  return value;
}

std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  bool havePlates = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--gzip") {
      options.gzip = true;
    } else if (arg == "--crlf") {
      options.crlf = true;
    } else if (arg == "--plates" && hasValue) {
      const auto n = parseCount(argv[++i]);
      if (!n || *n == 0 || *n > kPlateSpace) return std::nullopt;
      options.plates = *n;
      havePlates = true;
    } else if (arg == "--bad-rows" && hasValue) {
      const auto n = parseCount(argv[++i]);
      if (!n) return std::nullopt;
      options.badRows = *n;
    } else if (arg == "--out" && hasValue) {
      options.out = argv[++i];
    } else if (arg == "--mapping-csv" && hasValue) {
      options.mappingCSV = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  if (!havePlates || options.out.empty()) return std::nullopt;
  if (options.badRows > options.plates * kDays) return std::nullopt;
  return options;
}

// The corrupted field cycles through the three checks of a data row.
void appendBadRow(std::string& row, std::uint64_t ordinal, const std::string& plate,
                  const std::string& date, std::string_view mileage) {
  static constexpr std::array<std::string_view, 4> badMileages = {"2500.001", "-1", "12km", ""};
  static constexpr std::array<std::string_view, 3> badDates = {"2026-02-30", "2026-1-05",
                                                               "2026/01/05"};
  switch (ordinal % 3) {
    case 0:
      row.append(plate).append(",").append(date).append(",");
      row.append(badMileages[ordinal / 3 % badMileages.size()]);
      break;
    case 1:
      row.append(plate).append(",").append(badDates[ordinal / 3 % badDates.size()]).append(",");
      row.append(mileage);
      break;
    default:
      row.append(" ,").append(date).append(",").append(mileage);
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s --plates N --out FILE [--gzip] [--bad-rows K] [--crlf] "
                 "[--mapping-csv FILE]\n",
                 argc > 0 ? argv[0] : "gen_fleet");
    return 2;
  }
  const std::string_view eol = options->crlf ? "\r\n" : "\n";
  const std::vector<std::string> dates = periodDates();
  const std::uint64_t totalRows = options->plates * kDays;

  // Bad row k sits at the middle of the k-th of K equal slices, so the
  // positions are distinct and the same on every run.
  std::vector<std::uint64_t> badAt;
  badAt.reserve(options->badRows);
  for (std::uint64_t k = 0; k < options->badRows; ++k) {
    badAt.push_back(static_cast<std::uint64_t>(
        (static_cast<unsigned __int128>(2 * k + 1) * totalRows) / (2 * options->badRows)));
  }

  Output out;
  if (!out.open(options->out, options->gzip)) {
    std::perror(options->out.c_str());
    return 1;
  }
  Random random(20260724);
  std::string line;
  std::string mileage;
  out.write("plate,date,daily_mileage_km");
  out.write(eol);
  std::uint64_t row = 0;
  std::size_t nextBad = 0;
  for (std::uint64_t p = 0; p < options->plates; ++p) {
    const std::string plate = plateFor(p);
    // Each vehicle has its own typical range: delivery vans to long-haul trucks.
    const std::uint64_t scale = 40 + random.below(560);
    for (const std::string& date : dates) {
      mileage.clear();
      appendMilliKm(mileage, dailyMilliKm(random, scale));
      line.clear();
      if (nextBad < badAt.size() && badAt[nextBad] == row) {
        appendBadRow(line, nextBad, plate, date, mileage);
        ++nextBad;
      } else {
        line.append(plate).append(",").append(date).append(",").append(mileage);
      }
      line.append(eol);
      out.write(line);
      ++row;
    }
  }
  if (!out.close()) {
    std::fprintf(stderr, "%s: write failed\n", options->out.c_str());
    return 1;
  }

  if (!options->mappingCSV.empty()) {
    Output mapping;
    if (!mapping.open(options->mappingCSV, false)) {
      std::perror(options->mappingCSV.c_str());
      return 1;
    }
    mapping.write("vin,plate");
    mapping.write(eol);
    for (std::uint64_t p = 0; p < options->plates; ++p) {
      line.assign(vinFor(p)).append(",").append(plateFor(p)).append(eol);
      mapping.write(line);
    }
    if (!mapping.close()) {
      std::fprintf(stderr, "%s: write failed\n", options->mappingCSV.c_str());
      return 1;
    }
  }
  return 0;
}
