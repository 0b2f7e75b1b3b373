#pragma once
// The value syntax of the input file's fields: mileage numbers and calendar
// dates. Callers pass fields already trimmed of white space. These run once
// per input row, so they never allocate on the common path.

#include <optional>
#include <string_view>

#include "facts/input_date.h"

// The whole text as one 64-bit double, rounded to nearest: an optional sign,
// then decimal digits with at most one point and an optional e/E exponent,
// or 0x/0X hex digits with at most one point and a mandatory p/P exponent.
// A single underscore may separate two digits or follow the 0x prefix. The
// words inf, infinity (optionally signed) and nan, in any case, give the
// special values. Empty when the text is not such a number or its magnitude
// is too large for a double; a magnitude too small gives 0 or a subnormal.
[[nodiscard]] std::optional<double> parseNumber(std::string_view trimmed);

// A daily mileage in kilometres: a number as above from 0 to 2500
// inclusive (negative zero included). Empty otherwise, NaN and the
// infinities among them.
[[nodiscard]] std::optional<double> parseMileage(std::string_view trimmed);
