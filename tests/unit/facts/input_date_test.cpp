/*
 * Checks isValidInputDate, which accepts exactly the form YYYY-MM-DD and a day that exists in the
 * Gregorian calendar. A table covers chosen dates and malformed texts, and a sweep over
 * single-byte changes compares the function with a simple check written out in the test.
 */
#include "facts/input_date.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

TEST(InputDate, GregorianCalendarDays) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"2026-01-01", true},
      {"2026-06-30", true},
      {"2026-12-31", true},
      {"2026-01-31", true},
      {"2026-04-30", true},
      {"2024-02-29", true},
      {"2000-02-29", true},
      {"2026-02-28", true},
      {"2026-02-29", false},
      {"1900-02-29", false},
      {"2026-04-31", false},
      {"2026-01-32", false},
      {"2026-01-00", false},
      {"2026-00-10", false},
      {"2026-13-01", false},
      {"2026-1-05", false},
      {"2026/01/05", false},
      {"2026-01-05x", false},
      {"2026-01-05T00:00:00Z", false},
      {" 2026-01-05", false},
      {"26-01-05", false},
      {"+026-01-05", false},
      {"2026-01-0a", false},
      {"2026-0a-05", false},
      {"\357\274\222026-01-05", false},  // full-width 2
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidInputDate(c.text), c.valid) << c.text;
  }
}

// The check reads several bytes at once, so every byte value is tried at
// every position of a valid date against a byte-by-byte reading.
TEST(InputDate, EveryByteAtEveryPosition) {
  // Expects ten characters, as the bases have; it does not check the length itself.
  const auto plainCheck = [](const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool digit = text[i] >= '0' && text[i] <= '9';
      // The conditional picks the test by position: 4 and 7 must be dashes, the others digits.
      // Returning here also keeps std::stoi below from throwing on text that is not a number.
      if (i == 4 || i == 7 ? text[i] != '-' : !digit) return false;
    }
    const int year = std::stoi(text.substr(0, 4));
    const int month = std::stoi(text.substr(5, 2));
    const int day = std::stoi(text.substr(8, 2));
    // The month must be in range before it indexes monthDays. Year 0 has no check of its own and
    // passes.
    if (month < 1 || month > 12 || day < 1) return false;
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= monthDays[month - 1] + (month == 2 && leap ? 1 : 0);
  };
  // The bases put the changes near calendar limits: in 2024-02-29 turning the last year digit into
  // 5 makes the day invalid, while 8 gives another leap year.
  for (const std::string base : {"2026-01-15", "2024-02-29", "2000-12-31"}) {
    for (std::size_t at = 0; at < base.size(); ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text = base;
        text[at] = static_cast<char>(byte);
        // PrintToString escapes unprintable bytes, so a failure with a zero or control byte stays
        // readable.
        EXPECT_EQ(isValidInputDate(text), plainCheck(text)) << testing::PrintToString(text);
      }
    }
  }
}

}  // namespace
