/*
 * Checks how a database value becomes the text of one backup field, by column type, NULL flag and
 * time value. Most cases go through a small helper that calls backupFieldText with its default
 * NULL spelling and folds an error into the returned string, so that good and failing input share
 * one table. The cases for the other spelling call it directly and read the text back with
 * readApartField. Time columns get a time value built by the test in a loaded zone, since their
 * text does not come from the bytes.
 */
#include "backupset/backup_values.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/time_value.h"
#include "platform/time_zone.h"

namespace {

// The bytes are a std::string, not a C string, so that a case can hold a zero byte. The expected
// text is either the field or "error: " followed by the message.
struct Case {
  ColumnType type;
  bool isUnsigned;
  std::string bytes;
  std::string want;
};

// The scratch buffer starts with old text to show that nothing of an earlier value leaks into the
// next field. The result is copied into a string of its own before scratch goes out of scope, so
// it stays valid even where the text refers to the buffer.
std::string fieldText(const Column& column, const Value& value) {
  std::string scratch = "left over from the previous value";
  auto text = backupFieldText(column, value, scratch);
  if (!text) return "error: " + text.error().text;
  return std::string(*text);
}

TEST(BackupFieldText, NumbersAndBytesByColumnType) {
  // The edges sit on both sides of a limit. As a double, 999999 has exponent 5 and stays plain,
  // while 1234567 has exponent 6 and becomes 1.234567e+06; 0.0001 stays plain and 0.00001 becomes
  // 1e-05. As a 32-bit float, 16777217 is 2^24 + 1, which has no exact value there and rounds to
  // 16777216. The signed 64-bit range ends at 9223372036854775807, so one more is out of range,
  // but the same digits would fit an unsigned column. The text with a zero byte needs its length
  // of 4 spelt out, or it would end at that byte.
  const std::vector<Case> cases = {
      // Integers: re-written from their value, never copied.
      {ColumnType::int8, false, "-5", "-5"},
      {ColumnType::int8, false, "+7", "7"},
      {ColumnType::int16, false, "0042", "42"},
      {ColumnType::int24, false, "-0008388608", "-8388608"},
      {ColumnType::int32, true, "4294967295", "4294967295"},
      {ColumnType::year, true, "0000", "0"},
      {ColumnType::year, true, "2026", "2026"},
      {ColumnType::int64, false, "-9223372036854775808", "-9223372036854775808"},
      {ColumnType::int64, false, "9223372036854775807", "9223372036854775807"},
      {ColumnType::int64, true, "18446744073709551615", "18446744073709551615"},
      {ColumnType::int64, true, "00000000000000000001", "1"},

      // DOUBLE: shortest round trip, plain for exponents -4..5.
      {ColumnType::float64, false, "1234567", "1.234567e+06"},
      {ColumnType::float64, false, "1e6", "1e+06"},
      {ColumnType::float64, false, "100000", "100000"},
      {ColumnType::float64, false, "999999", "999999"},
      {ColumnType::float64, false, "123456.7", "123456.7"},
      {ColumnType::float64, false, "0.5", "0.5"},
      {ColumnType::float64, false, "0.0001", "0.0001"},
      {ColumnType::float64, false, "-0.000123", "-0.000123"},
      {ColumnType::float64, false, "0.00001", "1e-05"},
      {ColumnType::float64, false, "-1234.50", "-1234.5"},
      {ColumnType::float64, false, "+2.5", "2.5"},
      {ColumnType::float64, false, "0.1", "0.1"},
      {ColumnType::float64, false, "0.1234567890123456789", "0.12345678901234568"},
      {ColumnType::float64, false, "123456789012", "1.23456789012e+11"},
      {ColumnType::float64, false, "1e21", "1e+21"},
      {ColumnType::float64, false, "1.7976931348623157e308", "1.7976931348623157e+308"},
      {ColumnType::float64, false, "5e-324", "5e-324"},
      {ColumnType::float64, false, "0", "0"},
      {ColumnType::float64, false, "0.000", "0"},
      {ColumnType::float64, false, "-0", "-0"},

      // FLOAT: the shortest text of the 32-bit value, not of its widening.
      {ColumnType::float32, false, "0.1", "0.1"},
      {ColumnType::float32, false, "3.14", "3.14"},
      {ColumnType::float32, false, "-2.5", "-2.5"},
      {ColumnType::float32, false, "100000", "100000"},
      {ColumnType::float32, false, "1234567", "1.234567e+06"},
      {ColumnType::float32, false, "16777217", "1.6777216e+07"},
      {ColumnType::float32, false, "1e-5", "1e-05"},
      {ColumnType::float32, false, "3.40282e38", "3.40282e+38"},
      {ColumnType::float32, false, "0", "0"},

      // Everything else: the server's bytes as they came.
      {ColumnType::decimal, false, "1234567.000", "1234567.000"},
      {ColumnType::decimal, false, "-0.500", "-0.500"},
      {ColumnType::text, false, "", ""},
      {ColumnType::text, false, " 0042 ", " 0042 "},
      {ColumnType::text, false, "\\N", "\\N"},
      {ColumnType::text, false, std::string("A\xFF\0B", 4), std::string("A\xFF\0B", 4)},
      {ColumnType::time, false, "-01:02:03.500", "-01:02:03.500"},
      {ColumnType::bit, true, "\x01", "\x01"},
      {ColumnType::text, false, "{\"a\": 1}", "{\"a\": 1}"},

      // Digits that do not read as the column's number, in strconv's words.
      {ColumnType::int64, false, "9223372036854775808",
       "error: strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {ColumnType::int32, false, "12a", "error: strconv.ParseInt: parsing \"12a\": invalid syntax"},
      {ColumnType::int8, false, "", "error: strconv.ParseInt: parsing \"\": invalid syntax"},
      {ColumnType::int8, false, "+-1", "error: strconv.ParseInt: parsing \"+-1\": invalid syntax"},
      {ColumnType::int64, true, "-1", "error: strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {ColumnType::int64, true, "+1", "error: strconv.ParseUint: parsing \"+1\": invalid syntax"},
      {ColumnType::int64, true, "18446744073709551616",
       "error: strconv.ParseUint: parsing \"18446744073709551616\": value out of range"},
      {ColumnType::float64, false, "1e400",
       "error: strconv.ParseFloat: parsing \"1e400\": value out of range"},
      {ColumnType::float32, false, "1e39",
       "error: strconv.ParseFloat: parsing \"1e39\": value out of range"},
      {ColumnType::float64, false, "1.5x", "error: strconv.ParseFloat: parsing \"1.5x\": invalid syntax"},
  };
  for (const Case& c : cases) {
    const Column column{"c", c.type, c.isUnsigned};
    // The second member marks NULL and the third is the time value, left at its default because no
    // date or timestamp type is in this table.
    const Value value{c.bytes, false, {}};
    EXPECT_EQ(fieldText(column, value), c.want)
        << "type " << static_cast<int>(c.type) << " bytes " << c.bytes;
  }
}

TEST(BackupFieldText, NullIsBackslashNWhateverTheType) {
  // The NULL flag has to be looked at before the bytes are parsed: the bytes are empty here, and
  // an integer column with empty bytes that is not NULL gives a syntax error. In this default
  // spelling a text of backslash and N comes out the same as NULL, which is what the apart
  // spelling avoids.
  for (ColumnType type : {ColumnType::int32, ColumnType::int64, ColumnType::float64,
                                ColumnType::date, ColumnType::text}) {
    const Column column{"c", type, false};
    EXPECT_EQ(fieldText(column, Value{{}, true, {}}), "\\N") << "type " << static_cast<int>(type);
  }
}

// Where NULL is kept apart, every value, NULL included, reads back as
// itself, and no text is spelt as NULL is.
TEST(BackupFieldText, NullKeptApartFromEveryText) {
  struct ApartCase {
    ColumnType type;
    std::optional<std::string> value;  // empty: NULL
    std::string want;
  };
  // The rule the rows show: a text that starts with a backslash gets one more in front, and other
  // text is left alone. So the two characters \N are written as the three characters \\N, and
  // reading takes one backslash off again. In a\N the backslash is not first, so nothing is added.
  // Integers are still rewritten from their value, 0042 to 42.
  const std::vector<ApartCase> cases = {
      {ColumnType::text, std::nullopt, "\\N"},
      {ColumnType::text, "\\N", "\\\\N"},
      {ColumnType::text, "\\\\N", "\\\\\\N"},
      {ColumnType::text, "\\", "\\\\"},
      {ColumnType::text, "\\.", "\\\\."},
      {ColumnType::text, "", ""},
      {ColumnType::text, "N", "N"},
      {ColumnType::text, "a\\N", "a\\N"},
      {ColumnType::int32, "0042", "42"},
      {ColumnType::int32, std::nullopt, "\\N"},
  };
  for (const ApartCase& c : cases) {
    SCOPED_TRACE(c.want);
    const Column column{"c", c.type, false};
    // The view points into the case, which outlives the value. For NULL the view is empty and only
    // the flag tells it from an empty text.
    const Value value{c.value ? std::string_view(*c.value) : std::string_view(), !c.value, {}};
    std::string scratch = "left over";
    auto text = backupFieldText(column, value, scratch, NullSpelling::apart);
    ASSERT_TRUE(text) << text.error().text;
    EXPECT_EQ(*text, c.want);
    const std::optional<std::string_view> read = readApartField(*text);
    ASSERT_EQ(read.has_value(), c.value.has_value());
    // Only text has to come back byte for byte. An integer may differ from its input, as 42 does
    // from 0042, so for it just the presence of a value is compared.
    if (c.type == ColumnType::text && c.value) {
      EXPECT_EQ(*read, *c.value);
    }
  }
}

TEST(BackupFieldText, TimeColumnsAreTheirTimeValuesInRfc3339) {
  auto zone = loadTimeZone("Asia/Shanghai");
  ASSERT_TRUE(zone) << zone.error().text;
  struct TimeCase {
    ColumnType type;
    std::string bytes;
    TimeValue time;
    std::string want;
  };
  // The fraction is given in nanoseconds and loses its trailing zeros: 120000000 is written as
  // .12. A default time value is the first day of year 1 in UTC, hence the Z in place of +08:00.
  // Month 0 and day 0 of 2026 are normalised by counting back: month 0 is December 2025, and day 0
  // of it is the day before the 1st, 30 November 2025.
  const std::vector<TimeCase> cases = {
      {ColumnType::date, "2026-01-01", timeOfWallClock(2026, 1, 1, 0, 0, 0, 0, **zone),
       "2026-01-01T00:00:00+08:00"},
      {ColumnType::dateTime, "2026-03-15 08:30:00.120",
       timeOfWallClock(2026, 3, 15, 8, 30, 0, 120000000, **zone), "2026-03-15T08:30:00.12+08:00"},
      {ColumnType::timestamp, "2026-06-30 23:59:59",
       timeOfWallClock(2026, 6, 30, 23, 59, 59, 0, **zone), "2026-06-30T23:59:59+08:00"},
      // The text comes from the time value alone, which the client has
      // already resolved: zero dates and month or day 0.
      {ColumnType::date, "0000-00-00", TimeValue{}, "0001-01-01T00:00:00Z"},
      {ColumnType::dateTime, "0000-00-00 00:00:00.000", TimeValue{}, "0001-01-01T00:00:00Z"},
      {ColumnType::date, "2026-00-00", timeOfWallClock(2026, 0, 0, 0, 0, 0, 0, **zone),
       "2025-11-30T00:00:00+08:00"},
  };
  for (const TimeCase& c : cases) {
    const Column column{"d", c.type, false};
    EXPECT_EQ(fieldText(column, Value{c.bytes, false, c.time}), c.want) << c.bytes;
  }
}

}  // namespace
