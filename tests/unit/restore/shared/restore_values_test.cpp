// From a backup's text back to the value the server held, or a refusal
// where the text does not tell.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/time_zone.h"
#include "restore_values.h"

namespace {

Column column(std::string name, ColumnType type, bool notNull = false) {
  Column c;
  c.name = std::move(name);
  c.type = type;
  c.notNull = notNull;
  return c;
}

TEST(StoredValueOf, TextsAndRefusals) {
  auto zone = loadTimeZone("Asia/Shanghai");
  ASSERT_TRUE(zone) << zone.error().text;
  struct Case {
    Column column;
    std::string text;
    std::optional<std::optional<std::string>> value;  // empty: refused
    std::string error;                                // part of the refusal
    TimestampValues timestamps = TimestampValues::refuse;
  };
  const std::optional<std::string> null;
  const std::vector<Case> cases = {
      {column("n", ColumnType::decimal), "-1234567.125", std::optional<std::string>("-1234567.125"), ""},
      {column("n", ColumnType::decimal), "\\N", null, ""},
      {column("i", ColumnType::int64), "\\N", null, ""},
      {column("t", ColumnType::text, true), "\\N", std::optional<std::string>("\\N"), ""},
      {column("t", ColumnType::text), "\\N", std::nullopt, "t holds \\N, which stands for NULL and for the text \\N alike"},
      {column("t", ColumnType::text), " a, \"b\"\n", std::optional<std::string>(" a, \"b\"\n"), ""},
      {column("d", ColumnType::date), "2026-03-15T00:00:00+08:00", std::optional<std::string>("2026-03-15"), ""},
      {column("at", ColumnType::dateTime), "2026-03-15T08:30:00.12+08:00",
       std::optional<std::string>("2026-03-15 08:30:00.120000"), ""},
      {column("at", ColumnType::dateTime), "2026-03-15T08:30:00.000001+08:00",
       std::optional<std::string>("2026-03-15 08:30:00.000001"), ""},
      {column("at", ColumnType::dateTime), "\\N", null, ""},
      {column("at", ColumnType::dateTime), "0001-01-01T00:00:00Z", std::nullopt, "at: a zero date cannot be written back"},
      {column("at", ColumnType::dateTime), "2026-03-15T08:30:00+09:00", std::nullopt, "no wall-clock time"},
      {column("at", ColumnType::dateTime), "2026-03-15 08:30:00", std::nullopt, "is no date-time of this backup"},
      // Daylight saving in 1988 skipped 02:00-03:00 on 17 April: 03:30+09:00
      // is 03:30 and the skipped 02:30 alike.
      {column("at", ColumnType::dateTime), "1988-04-17T03:30:00+09:00", std::nullopt, "stands for two wall-clock times"},
      {column("at", ColumnType::dateTime), "1988-04-17T04:30:00+09:00",
       std::optional<std::string>("1988-04-17 04:30:00"), ""},
      {column("ts", ColumnType::timestamp), "2026-03-15T08:30:00+08:00", std::nullopt, "ts is a TIMESTAMP column"},
      // A column the server stamps on update: the wall clock it was read as.
      {column("ts", ColumnType::timestamp), "2026-03-15T08:30:00.5+08:00",
       std::optional<std::string>("2026-03-15 08:30:00.500000"), "", TimestampValues::asWallClock},
      {column("ts", ColumnType::timestamp), "0001-01-01T00:00:00Z", std::nullopt, "ts: a zero date cannot be written back",
       TimestampValues::asWallClock},
      {column("ts", ColumnType::timestamp), "\\N", null, "", TimestampValues::asWallClock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column.name + " " + c.text);
    auto value = storedValueOf(c.column, c.text, **zone, c.timestamps);
    if (c.value) {
      ASSERT_TRUE(value) << value.error().text;
      EXPECT_EQ(*value, *c.value);
    } else {
      ASSERT_FALSE(value);
      EXPECT_NE(value.error().text.find(c.error), std::string::npos) << value.error().text;
    }
  }
}

TEST(SameDecimal, ScaleDoesNotMatter) {
  EXPECT_TRUE(sameDecimal("7.500", "7.5"));
  EXPECT_TRUE(sameDecimal("10.000", "10"));
  EXPECT_TRUE(sameDecimal("-0.250", "-0.25"));
  EXPECT_FALSE(sameDecimal("7.500", "7.05"));
  EXPECT_FALSE(sameDecimal("100", "10"));
  EXPECT_FALSE(sameDecimal("-1.5", "1.5"));
}

}  // namespace
