#pragma once
// Input files as operators hand them to the tool.

#include <fmt/format.h>
#include <zlib.h>

#include <string>
#include <string_view>

inline constexpr std::string_view inputHeader = "plate,date,daily_mileage_km\n";

// One row per day of the import period for `plate`, each with `mileage`;
// `skipDay` (1 to 181) leaves that day out.
inline std::string periodRows(std::string_view plate, std::string_view mileage, int skipDay = 0) {
  std::string text;
  const int days[] = {31, 28, 31, 30, 31, 30};
  int dayOfPeriod = 0;
  for (int month = 1; month <= 6; ++month) {
    for (int day = 1; day <= days[month - 1]; ++day) {
      if (++dayOfPeriod == skipDay) continue;
      text += fmt::format("{},2026-{:02}-{:02},{}\n", plate, month, day, mileage);
    }
  }
  return text;
}

// `data` as one gzip member.
inline std::string gzipBytes(std::string_view data) {
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The whole content of a gzip file; "<cannot open>" when it cannot be read.
inline std::string gunzipFile(const std::string& path) {
  std::string text;
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return "<cannot open>";
  char buffer[65536];
  int n = 0;
  while ((n = gzread(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  gzclose(file);
  return text;
}
