#include "platform/duration.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace {

constexpr std::uint64_t kNanosecond = 1;
constexpr std::uint64_t kMicrosecond = 1000 * kNanosecond;
constexpr std::uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr std::uint64_t kSecond = 1000 * kMillisecond;
constexpr std::uint64_t kMinute = 60 * kSecond;
constexpr std::uint64_t kHour = 60 * kMinute;

// 2^63: the magnitude of the most negative duration, one past the largest
// positive one.
constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;

std::optional<std::uint64_t> unitLength(std::string_view unit) {
  static constexpr std::pair<std::string_view, std::uint64_t> units[] = {
      {"ns", kNanosecond},
      {"us", kMicrosecond},
      {"\u00b5s", kMicrosecond},
      {"\u03bcs", kMicrosecond},
      {"ms", kMillisecond},
      {"s", kSecond},
      {"m", kMinute},
      {"h", kHour},
  };
  for (const auto& [name, length] : units) {
    if (name == unit) return length;
  }
  return std::nullopt;
}

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Leading [0-9]*; empty on overflow past 2^63.
std::optional<std::uint64_t> leadingInt(std::string_view& text) {
  std::uint64_t x = 0;
  std::size_t i = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    if (x > kLimit / 10) return std::nullopt;
    x = x * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (x > kLimit) return std::nullopt;
  }
  text.remove_prefix(i);
  return x;
}

// Leading [0-9]* of a fraction: digits past the precision of the counter
// are consumed and ignored rather than failing.
struct Fraction {
  std::uint64_t digits = 0;
  double scale = 1;
};

Fraction leadingFraction(std::string_view& text) {
  Fraction f;
  bool overflow = false;
  std::size_t i = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    if (overflow) continue;
    if (f.digits > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    const std::uint64_t next = f.digits * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (next > kLimit) {
      overflow = true;
      continue;
    }
    f.digits = next;
    f.scale *= 10;
  }
  text.remove_prefix(i);
  return f;
}

// Writes the fraction v / 10^precision backwards before `end`, without
// trailing zeros and without the point when it is zero. Returns the new
// start and leaves the integer part in v.
char* formatFraction(char* end, std::uint64_t& v, int precision) {
  bool print = false;
  for (int i = 0; i < precision; ++i) {
    const std::uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) *--end = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) *--end = '.';
  return end;
}

char* formatInteger(char* end, std::uint64_t v) {
  if (v == 0) {
    *--end = '0';
    return end;
  }
  while (v > 0) {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return end;
}

}  // namespace

std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  std::uint64_t total = 0;
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text == "0") return std::chrono::nanoseconds(0);
  if (text.empty()) return std::nullopt;

  while (!text.empty()) {
    if (!(text.front() == '.' || isDigit(text.front()))) return std::nullopt;

    const std::size_t before = text.size();
    const std::optional<std::uint64_t> whole = leadingInt(text);
    if (!whole) return std::nullopt;
    std::uint64_t v = *whole;
    const bool digitsBeforePoint = text.size() != before;

    Fraction fraction;
    bool digitsAfterPoint = false;
    if (!text.empty() && text.front() == '.') {
      text.remove_prefix(1);
      const std::size_t afterPoint = text.size();
      fraction = leadingFraction(text);
      digitsAfterPoint = text.size() != afterPoint;
    }
    if (!digitsBeforePoint && !digitsAfterPoint) return std::nullopt;

    std::size_t unitEnd = 0;
    while (unitEnd < text.size() && text[unitEnd] != '.' && !isDigit(text[unitEnd])) ++unitEnd;
    if (unitEnd == 0) return std::nullopt;
    const std::optional<std::uint64_t> unit = unitLength(text.substr(0, unitEnd));
    text.remove_prefix(unitEnd);
    if (!unit) return std::nullopt;

    if (v > kLimit / *unit) return std::nullopt;
    v *= *unit;
    if (fraction.digits > 0) {
      // The same double arithmetic as the reference rules, so that fractions
      // of hours round to exactly the same nanosecond.
      v += static_cast<std::uint64_t>(static_cast<double>(fraction.digits) *
                                      (static_cast<double>(*unit) / fraction.scale));
      if (v > kLimit) return std::nullopt;
    }
    // Both terms are at most 2^63, so test before adding: the sum could wrap.
    if (v > kLimit - total) return std::nullopt;
    total += v;
  }
  if (negative) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(0 - total));
  }
  if (total > kLimit - 1) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

std::string formatDuration(std::chrono::nanoseconds value) {
  // The longest text is "-2562047h47m16.854775808s".
  char buffer[32];
  char* const end = buffer + sizeof buffer;
  char* w = end;

  const std::int64_t count = value.count();
  const bool negative = count < 0;
  std::uint64_t u = static_cast<std::uint64_t>(count);
  if (negative) u = 0 - u;

  if (u < kSecond) {
    // Below a second the unit shrinks instead: 1.2ms, 1.2µs, 12ns.
    int precision = 0;
    *--w = 's';
    if (u == 0) {
      *--w = '0';
      return std::string(w, end);
    }
    if (u < kMicrosecond) {
      precision = 0;
      *--w = 'n';
    } else if (u < kMillisecond) {
      precision = 3;
      *--w = '\xb5';  // U+00B5 micro sign, two bytes in UTF-8
      *--w = '\xc2';
    } else {
      precision = 6;
      *--w = 'm';
    }
    w = formatFraction(w, u, precision);
    w = formatInteger(w, u);
  } else {
    *--w = 's';
    w = formatFraction(w, u, 9);
    w = formatInteger(w, u % 60);
    u /= 60;
    if (u > 0) {
      *--w = 'm';
      w = formatInteger(w, u % 60);
      u /= 60;
      // Hours are the largest unit: days vary in length.
      if (u > 0) {
        *--w = 'h';
        w = formatInteger(w, u);
      }
    }
  }
  if (negative) *--w = '-';
  return std::string(w, end);
}

std::optional<bool> parseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "false" || text == "FALSE" ||
      text == "False") {
    return false;
  }
  return std::nullopt;
}
