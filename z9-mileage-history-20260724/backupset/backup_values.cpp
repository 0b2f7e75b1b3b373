#include "backupset/backup_values.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "db/time_value.h"
#include "platform/text_quote.h"

namespace {

enum class NumberKind { signedInteger, unsignedInteger, float32, float64, none };

NumberKind numberKind(const Column& column) {
  if (column.type == ColumnType::int64 && column.isUnsigned) return NumberKind::unsignedInteger;
  // Unsigned integers narrower than 64 bits fit a signed 64-bit integer too.
  if (isInteger(column.type)) return NumberKind::signedInteger;
  if (column.type == ColumnType::float32) return NumberKind::float32;
  if (column.type == ColumnType::float64) return NumberKind::float64;
  return NumberKind::none;
}

Error parseError(std::string_view function, std::string_view text, std::errc error) {
  return Error{"strconv." + std::string(function) + ": parsing " + quoteText(text) + ": " +
               (error == std::errc::result_out_of_range ? "value out of range" : "invalid syntax")};
}

// Reads all of `text` as a number; a leading "+" is taken where `plusAllowed`
// (every reader but the unsigned one, as Go's strconv).
template <class Number, class... Format>
std::errc readNumber(std::string_view text, bool plusAllowed, Number& number, Format... format) {
  if (plusAllowed && text.starts_with('+')) {
    text.remove_prefix(1);
    // from_chars would take the sign of "+-1" as its own.
    if (text.starts_with('-')) return std::errc::invalid_argument;
  }
  if (text.empty()) return std::errc::invalid_argument;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, number, format...);
  if (error != std::errc()) return error;
  return stop == end ? std::errc() : std::errc::invalid_argument;
}

template <class Integer>
std::string_view writeInteger(Integer number, std::string& scratch) {
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  (void)error;  // 24 characters hold every 64-bit integer
  scratch.assign(digits, end);
  return scratch;
}

// Go's strconv.FormatFloat(value, 'g', -1, bits): the shortest digits that
// read back as the same value, plain for decimal exponents -4..5.
template <class Float>
std::string_view writeShortest(Float value, std::string& scratch) {
  scratch.clear();
  if (std::isnan(value)) return scratch.assign("NaN");
  if (std::isinf(value)) return scratch.assign(value < 0 ? "-Inf" : "+Inf");
  if (value == 0) return scratch.assign(std::signbit(value) ? "-0" : "0");

  // The shortest round-trip digits in the form [-]d[.ddd]e(+|-)dd[d], the
  // exponent with at least two digits as the exponent form needs.
  char text[64];
  auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  (void)error;  // 64 characters hold the longest shortest form
  const std::string_view scientific(text, static_cast<std::size_t>(end - text));
  const std::size_t e = scientific.find('e');
  int exponent = 0;
  std::string_view exponentText = scientific.substr(e + 1);
  const bool negativeExponent = exponentText.front() == '-';
  exponentText.remove_prefix(1);
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
  if (negativeExponent) exponent = -exponent;

  if (exponent < -4 || exponent > 5) return scratch.assign(scientific);

  std::string_view mantissa = scientific.substr(0, e);
  if (mantissa.starts_with('-')) {
    scratch.push_back('-');
    mantissa.remove_prefix(1);
  }
  // At most 17 significant digits (9 for a float).
  char digitBytes[32];
  std::size_t digitCount = 0;
  for (char c : mantissa) {
    if (c != '.') digitBytes[digitCount++] = c;
  }
  const std::string_view digits(digitBytes, digitCount);
  // Digits before the decimal point.
  const int point = exponent + 1;
  const int count = static_cast<int>(digits.size());
  if (point <= 0) {
    scratch.append("0.").append(static_cast<std::size_t>(-point), '0').append(digits);
  } else if (point >= count) {
    scratch.append(digits).append(static_cast<std::size_t>(point - count), '0');
  } else {
    scratch.append(digits.substr(0, static_cast<std::size_t>(point)))
        .append(".")
        .append(digits.substr(static_cast<std::size_t>(point)));
  }
  return scratch;
}

}  // namespace

Result<std::string_view> backupFieldText(const Column& column, const Value& value, std::string& scratch,
                                         NullSpelling spelling) {
  if (value.isNull) return backupNullText;
  if (spelling == NullSpelling::apart) {
    auto text = backupFieldText(column, value, scratch, NullSpelling::sharedWithText);
    if (!text || !text->starts_with('\\')) return text;
    std::string escaped;
    escaped.reserve(text->size() + 1);
    escaped.append(1, '\\').append(*text);
    return scratch = std::move(escaped);
  }
  if (column.isTime()) return scratch = formatRFC3339(value.time);

  const std::string_view text = value.bytes;
  switch (numberKind(column)) {
    case NumberKind::signedInteger: {
      std::int64_t number = 0;
      if (auto error = readNumber(text, true, number); error != std::errc()) {
        return failure(parseError("ParseInt", text, error));
      }
      return writeInteger(number, scratch);
    }
    case NumberKind::unsignedInteger: {
      std::uint64_t number = 0;
      if (auto error = readNumber(text, false, number); error != std::errc()) {
        return failure(parseError("ParseUint", text, error));
      }
      return writeInteger(number, scratch);
    }
    case NumberKind::float32: {
      // Read straight into 32 bits: rounding through a double first could
      // land on a different float.
      float number = 0;
      if (auto error = readNumber(text, true, number, std::chars_format::general);
          error != std::errc()) {
        return failure(parseError("ParseFloat", text, error));
      }
      return writeShortest(number, scratch);
    }
    case NumberKind::float64: {
      double number = 0;
      if (auto error = readNumber(text, true, number, std::chars_format::general);
          error != std::errc()) {
        return failure(parseError("ParseFloat", text, error));
      }
      return writeShortest(number, scratch);
    }
    case NumberKind::none:
      break;
  }
  return text;
}

std::optional<std::string_view> readApartField(std::string_view field) {
  if (field == backupNullText) return std::nullopt;
  if (field.starts_with('\\')) field.remove_prefix(1);
  return field;
}
