#include "input/input_syntax.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace {

// ASCII letters fold to lower case; the other bytes we compare against
// letters cannot collide with them.
constexpr char lower(char c) { return static_cast<char>(c | 0x20); }

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool isHexLetter(char c) { return lower(c) >= 'a' && lower(c) <= 'f'; }

bool equalsIgnoreCase(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// inf and infinity take a sign, nan does not.
std::optional<double> parseSpecialWord(std::string_view text) {
  if (equalsIgnoreCase(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (equalsIgnoreCase(text, "inf") || equalsIgnoreCase(text, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  return std::nullopt;
}

// An underscore must sit between two digits, where the 0x prefix counts as
// a digit; anywhere else (leading, trailing, doubled, beside the point or
// the exponent letter) it is a syntax error.
bool underscoresAllowed(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  enum class Last { start, digit, underscore, other };
  Last last = Last::start;
  std::size_t i = 0;
  bool hex = false;
  if (text.size() >= 2 && text[0] == '0' &&
      (lower(text[1]) == 'b' || lower(text[1]) == 'o' || lower(text[1]) == 'x')) {
    i = 2;
    last = Last::digit;
    hex = lower(text[1]) == 'x';
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (isDigit(c) || (hex && isHexLetter(c))) {
      last = Last::digit;
      continue;
    }
    if (c == '_') {
      if (last != Last::digit) return false;
      last = Last::underscore;
      continue;
    }
    if (last == Last::underscore) return false;
    last = Last::other;
  }
  return last != Last::underscore;
}

// Whether a finite, nonzero number written as mantissa and exponent (no
// sign, prefix or underscores) has a magnitude of at least one. Used only to
// tell an overflow from an underflow, both of which lie far from one.
bool magnitudeAtLeastOne(std::string_view body, bool hex) {
  const char exponentLetter = hex ? 'p' : 'e';
  std::int64_t integerDigits = 0;
  std::int64_t leadingFractionZeros = 0;
  bool seenNonzero = false;
  bool inFraction = false;
  std::size_t i = 0;
  for (; i < body.size() && lower(body[i]) != exponentLetter; ++i) {
    const char c = body[i];
    if (c == '.') {
      inFraction = true;
      continue;
    }
    if (!inFraction) {
      if (seenNonzero || c != '0') {
        seenNonzero = true;
        ++integerDigits;
      }
    } else if (!seenNonzero) {
      if (c != '0') {
        seenNonzero = true;
      } else {
        ++leadingFractionZeros;
      }
    }
  }
  std::int64_t order = integerDigits > 0 ? integerDigits - 1 : -(leadingFractionZeros + 1);
  if (hex) order *= 4;

  std::int64_t exponent = 0;
  if (i < body.size()) {
    ++i;
    bool negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      negative = body[i] == '-';
      ++i;
    }
    constexpr std::int64_t cap = std::int64_t{1} << 40;
    for (; i < body.size(); ++i) {
      if (exponent < cap) exponent = exponent * 10 + (body[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return order + exponent >= 0;
}


// The common case of an input file, unsigned digits with at most one point
// and at most 15 digits in all, converts without from_chars: the digits form
// an integer below 2^53 and the power of ten is exact, so the one division
// rounds correctly. Anything else is left to the general path. Writes
// `value` and returns true only for such a text; a plain bool and an out
// value keep the hot path out of memory, unlike an optional<double>.
bool parsePlainDecimal(std::string_view text, double& value) {
  static constexpr double powersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  // 15 digits and a point at most; a longer text is not plain.
  if (text.empty() || text.size() > 16) return false;
  const char* const end = text.data() + text.size();
  const char* point = nullptr;
  std::uint64_t digits = 0;
  for (const char* at = text.data(); at != end; ++at) {
    const unsigned digit = static_cast<unsigned char>(*at) - unsigned{'0'};
    if (digit <= 9) {
      digits = digits * 10 + digit;
    } else if (*at == '.' && point == nullptr) {
      point = at;
    } else {
      return false;
    }
  }
  const auto fractionDigits = point == nullptr ? 0 : static_cast<int>(end - point - 1);
  const auto digitCount = static_cast<int>(text.size()) - (point == nullptr ? 0 : 1);
  if (digitCount == 0 || digitCount > 15) return false;
  value = static_cast<double>(digits) / powersOfTen[fractionDigits];
  return true;
}

// Every number syntax, for texts that are not plain decimals.
std::optional<double> parseGeneralNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (auto special = parseSpecialWord(text)) return special;

  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    ++i;
  }
  bool hex = false;
  if (i + 2 < text.size() && text[i] == '0' && lower(text[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  const std::size_t bodyStart = i;

  bool underscores = false;
  bool sawDot = false;
  bool sawDigits = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (sawDot) break;
      sawDot = true;
    } else if (isDigit(c) || (hex && isHexLetter(c))) {
      sawDigits = true;
    } else {
      break;
    }
  }
  if (!sawDigits) return std::nullopt;

  if (i < text.size() && lower(text[i]) == (hex ? 'p' : 'e')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= text.size() || !isDigit(text[i])) return std::nullopt;
    for (; i < text.size() && (isDigit(text[i]) || text[i] == '_'); ++i) {
      if (text[i] == '_') underscores = true;
    }
  } else if (hex) {
    return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  if (underscores && !underscoresAllowed(text)) return std::nullopt;

  // from_chars wants neither a sign nor the 0x prefix nor underscores.
  std::string_view body = text.substr(bodyStart);
  char stackBuffer[128];
  std::string heapBuffer;
  if (underscores) {
    char* out = stackBuffer;
    if (body.size() > sizeof stackBuffer) {
      heapBuffer.resize(body.size());
      out = heapBuffer.data();
    }
    std::size_t n = 0;
    for (const char c : body) {
      if (c != '_') out[n++] = c;
    }
    body = std::string_view(out, n);
  }

  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value,
                                         hex ? std::chars_format::hex : std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // GCC reports a result rounded to zero as out of range too, leaving the
    // value untouched; that case is a plain zero for us.
    if (magnitudeAtLeastOne(body, hex)) return std::nullopt;
    value = 0;
  } else if (ec != std::errc{} || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace

std::optional<double> parseNumber(std::string_view text) {
  if (double plain = 0; parsePlainDecimal(text, plain)) return plain;
  return parseGeneralNumber(text);
}

std::optional<double> parseMileage(std::string_view trimmed) {
  double value = 0;
  if (!parsePlainDecimal(trimmed, value)) {
    const std::optional<double> general = parseGeneralNumber(trimmed);
    if (!general) return std::nullopt;
    value = *general;
  }
  // Written so that NaN fails the comparison.
  if (!(value >= 0 && value <= 2500)) return std::nullopt;
  return value;
}
