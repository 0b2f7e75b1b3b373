/*
 * Pins which class predicates hold for a column type, and that a column answers from its type. The
 * predicates are separate yes or no questions, so a type can be in two classes or in none.
 */
#include "db/column_type.h"

#include <gtest/gtest.h>

#include "db/db_types.h"

namespace {

TEST(ColumnType, EveryTypeFallsInItsClasses) {
  struct Case {
    ColumnType type;
    bool integer;
    bool floatingPoint;
    bool time;
    bool dateOnly;
    bool text;
  } cases[] = {
      {ColumnType::int8, true, false, false, false, false},
      {ColumnType::int16, true, false, false, false, false},
      {ColumnType::int24, true, false, false, false, false},
      {ColumnType::int32, true, false, false, false, false},
      {ColumnType::int64, true, false, false, false, false},
      {ColumnType::year, true, false, false, false, false},
      {ColumnType::float32, false, true, false, false, false},
      {ColumnType::float64, false, true, false, false, false},
      {ColumnType::decimal, false, false, false, false, false},
      {ColumnType::date, false, false, true, true, false},
      {ColumnType::dateTime, false, false, true, false, false},
      {ColumnType::timestamp, false, false, true, false, false},
      // TIME is a duration: its text passes through as it is.
      {ColumnType::time, false, false, false, false, false},
      {ColumnType::text, false, false, false, false, true},
      {ColumnType::bit, false, false, false, false, false},
      {ColumnType::other, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    // The type is printed as its number, which tells the failing row in the messages below.
    const int type = static_cast<int>(c.type);
    EXPECT_EQ(isInteger(c.type), c.integer) << "type " << type;
    EXPECT_EQ(isFloatingPoint(c.type), c.floatingPoint) << "type " << type;
    EXPECT_EQ(isTime(c.type), c.time) << "type " << type;
    EXPECT_EQ(isDateOnly(c.type), c.dateOnly) << "type " << type;
    EXPECT_EQ(isText(c.type), c.text) << "type " << type;
  }
}

TEST(ColumnType, ColumnIsTimeFollowsItsType) {
  Column column;
  EXPECT_FALSE(column.isTime()) << "a column without a type";
  for (ColumnType type : {ColumnType::date, ColumnType::dateTime, ColumnType::timestamp}) {
    column.type = type;
    EXPECT_TRUE(column.isTime()) << "type " << static_cast<int>(type);
  }
  // The column was a timestamp a moment ago. Setting the type is enough to change the answer, so
  // isTime holds no state of its own.
  column.type = ColumnType::time;
  EXPECT_FALSE(column.isTime());
}

}  // namespace
