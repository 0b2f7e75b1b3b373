/*
 * Checks how the text of a result row is converted to the type the caller asks for, and the exact
 * error messages, which follow the wording of Go's database/sql. Single values are read by index
 * through a row of one column, and whole rows through scan, which fills its destinations from left
 * to right. A NULL is an error for a plain integer but an empty result for an optional.
 */
#include "db/db_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

// Builds a row of one column. The type is decimal throughout, so the conversions under test work
// from the text and the requested type, not from a matching column type.
Row oneValue(std::optional<std::string> value, std::string name = "n") {
  return Row({Column{std::move(name), ColumnType::decimal, false}}, {std::move(value)});
}

TEST(ClientRowConversion, Int64) {
  // A null error pointer means the conversion must succeed, and the loop then compares the number;
  // otherwise only the message is compared.
  struct Case {
    std::optional<std::string> value;
    std::optional<std::int64_t> number;
    const char* error;
  } cases[] = {
      {"0", 0, nullptr},
      {"42", 42, nullptr},
      {"+7", 7, nullptr},
      {"-9223372036854775808", INT64_MIN, nullptr},
      {"9223372036854775807", INT64_MAX, nullptr},
      {std::nullopt, std::nullopt,
       "sql: Scan error on column index 0, name \"n\": converting NULL to int64 is unsupported"},
      {"9223372036854775808", std::nullopt,
       "sql: Scan error on column index 0, name \"n\": converting driver.Value type []uint8 "
       "(\"9223372036854775808\") to a int64: value out of range"},
      {"1.5", std::nullopt,
       "sql: Scan error on column index 0, name \"n\": converting driver.Value type []uint8 "
       "(\"1.5\") to a int64: invalid syntax"},
      {"", std::nullopt,
       "sql: Scan error on column index 0, name \"n\": converting driver.Value type []uint8 "
       "(\"\") to a int64: invalid syntax"},
      {"+-1", std::nullopt,
       "sql: Scan error on column index 0, name \"n\": converting driver.Value type []uint8 "
       "(\"+-1\") to a int64: invalid syntax"},
  };
  for (const auto& c : cases) {
    auto number = oneValue(c.value).int64(0);
    const std::string shown = c.value.value_or("NULL");
    if (c.error == nullptr) {
      ASSERT_TRUE(number) << shown << ": " << number.error().text;
      EXPECT_EQ(*number, *c.number) << shown;
    } else {
      ASSERT_FALSE(number) << shown;
      EXPECT_EQ(number.error().text, c.error) << shown;
    }
  }
}

TEST(ClientRowConversion, OptionalDouble) {
  // Here NULL succeeds, with an empty optional inside the successful result, so the outer check is
  // for an error and the inner one for a value. 99999999999999999.999 has more digits than a
  // double holds: text and literal both round to 1e17 and must agree. A comma is not taken as a
  // decimal point.
  struct Case {
    std::optional<std::string> value;
    std::optional<double> number;
    const char* error;
  } cases[] = {
      {std::nullopt, std::nullopt, nullptr},
      {"1234.567", 1234.567, nullptr},
      {"0.1", 0.1, nullptr},
      {"-0.0005", -0.0005, nullptr},
      {"1.234567e+06", 1234567.0, nullptr},
      {"99999999999999999.999", 99999999999999999.999, nullptr},
      {"1e400", std::nullopt,
       "sql: Scan error on column index 0, name \"n\": converting driver.Value type []uint8 "
       "(\"1e400\") to a float64: value out of range"},
      {"12,5", std::nullopt,
       "sql: Scan error on column index 0, name \"n\": converting driver.Value type []uint8 "
       "(\"12,5\") to a float64: invalid syntax"},
  };
  for (const auto& c : cases) {
    auto number = oneValue(c.value).optionalDouble(0);
    const std::string shown = c.value.value_or("NULL");
    if (c.error == nullptr) {
      ASSERT_TRUE(number) << shown << ": " << number.error().text;
      EXPECT_EQ(*number, c.number) << shown;
    } else {
      ASSERT_FALSE(number) << shown;
      EXPECT_EQ(number.error().text, c.error) << shown;
    }
  }
}

TEST(ClientRowConversion, ScanStopsAtTheFirstFailure) {
  Row row({Column{"COUNT(*)", ColumnType::int64, false},
           Column{"SUM(m.vin IS NOT NULL)", ColumnType::decimal, false},
           Column{"SUM(x)", ColumnType::decimal, false}},
          {std::string("3"), std::nullopt, std::string("1.5")});
  // The start values of -1 cannot be mistaken for a result. The scan writes 3 to count, fails on
  // the NULL at index 1, and so does not reach 1.5 in the last column. A caller must not treat the
  // destinations as untouched after an error.
  std::int64_t count = -1;
  std::int64_t matched = -1;
  std::optional<double> sum;
  auto scanned = row.scan(count, matched, sum);
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error().text,
            "sql: Scan error on column index 1, name \"SUM(m.vin IS NOT NULL)\": converting NULL "
            "to int64 is unsupported");
  EXPECT_EQ(count, 3);
  EXPECT_FALSE(sum.has_value()) << "columns after the failure are not read";

  std::optional<double> first;
  std::optional<double> second;
  std::optional<double> third;
  // The failed scan did not use the row up: the same row is read again, now with optionals that
  // accept the NULL. The integer column is read as a double without trouble, 3 giving 3.0.
  ASSERT_TRUE(row.scan(first, second, third));
  EXPECT_EQ(first, 3.0);
  EXPECT_EQ(second, std::nullopt);
  EXPECT_EQ(third, 1.5);

  // The number of destinations must equal the number of columns; one for three is refused with
  // both counts in the message.
  auto tooFew = row.scan(count);
  ASSERT_FALSE(tooFew);
  EXPECT_EQ(tooFew.error().text, "sql: expected 3 destination arguments in Scan, not 1");
}

TEST(ClientRowConversion, ColumnNameIsQuotedAsGoDoes) {
  auto number = oneValue(std::nullopt, "say \"hi\"\n").int64(0);
  ASSERT_FALSE(number);
  // Quotes and the line break in the name appear escaped in the message, as a backslash with a
  // quote and a backslash with n, so the error stays on one line.
  EXPECT_EQ(number.error().text,
            "sql: Scan error on column index 0, name \"say \\\"hi\\\"\\n\": converting NULL to "
            "int64 is unsupported");
}

}  // namespace
