#include "facts/input_date.h"

#include <bit>
#include <cstdint>
#include <cstring>

bool isValidInputDate(std::string_view trimmed) {
  if (trimmed.size() != 10) return false;
  // "YYYY-MM-" as one word, byte i holding character i: XOR with "0000-00-"
  // turns digits into 0..9 and the dashes into 0, and any other byte into
  // something else.
  std::uint64_t word = 0;
  std::memcpy(&word, trimmed.data(), sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  constexpr std::uint64_t pattern = 0x2D30302D30303030;  // "0000-00-" read backwards
  constexpr std::uint64_t dashes = 0xFF0000FF00000000;
  constexpr std::uint64_t highNibbles = 0xF0F0F0F0F0F0F0F0;
  constexpr std::uint64_t sixes = 0x0606060606060606;
  constexpr std::uint64_t carryBits = 0x1010101010101010;
  const std::uint64_t values = word ^ pattern;
  // Bytes below 16 plus 6 carry into bit 4 exactly when they exceed 9.
  if ((values & (dashes | highNibbles)) != 0 || ((values + sixes) & carryBits) != 0) return false;
  const unsigned d0 = static_cast<unsigned char>(trimmed[8]) - unsigned{'0'};
  const unsigned d1 = static_cast<unsigned char>(trimmed[9]) - unsigned{'0'};
  if (d0 > 9 || d1 > 9) return false;

  const auto at = [&](int i) { return static_cast<unsigned>(values >> (8 * i)) & 0xFF; };
  const unsigned month = at(5) * 10 + at(6);
  const unsigned day = d0 * 10 + d1;
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr unsigned monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day <= monthDays[month - 1]) return true;
  if (month != 2 || day != 29) return false;
  const unsigned year = at(0) * 1000 + at(1) * 100 + at(2) * 10 + at(3);
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}
