// The number and date syntax of the input fields on arbitrary text.
// Properties: a parsed mileage lies in [0, 2500] and is what parseNumber
// reads; a valid date is ten bytes of the form YYYY-MM-DD.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "input/input_syntax.h"

namespace {

// The fuzzed text has no terminating zero, so its length is passed to the format explicitly.
[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "property violated: %s: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

bool digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto number = parseNumber(text);
  const auto mileage = parseMileage(text);
  if (mileage) {
    // Written as a negated range test so that NaN, for which both comparisons are false, fails
    // too.
    if (!(*mileage >= 0 && *mileage <= 2500)) fail("mileage out of [0, 2500]", text);
    // Comparing bytes is stricter than ==, which would treat 0.0 and -0.0 as equal.
    if (!number || std::memcmp(&*number, &*mileage, sizeof(double)) != 0) {
      fail("parseMileage and parseNumber disagree", text);
    }
  } else if (number && *number >= 0 && *number <= 2500) {
    fail("a number in range was refused as a mileage", text);
  }
  // Infinity is accepted only from text containing an i, such as "inf"; a long number like "1e999"
  // must not turn into one.
  if (number && std::isinf(*number) && text.find_first_of("iI") == std::string_view::npos) {
    fail("a finite spelling gave an infinity", text);
  }

  if (isValidInputDate(text)) {
    // The length test comes first, so the indexing and substr calls after it stay within the text.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !digits(text.substr(0, 4)) ||
        !digits(text.substr(5, 2)) || !digits(text.substr(8, 2))) {
      fail("a date not of the form YYYY-MM-DD was accepted", text);
    }
    // The digit checks above keep each difference within 0 to 9: "2026-07-24" gives month 0 * 10 +
    // 7 = 7 and day 2 * 10 + 4 = 24.
    const int month = (text[5] - '0') * 10 + (text[6] - '0');
    const int day = (text[8] - '0') * 10 + (text[9] - '0');
    if (month < 1 || month > 12 || day < 1 || day > 31) fail("an impossible month or day was accepted", text);
  }
  return 0;
}
