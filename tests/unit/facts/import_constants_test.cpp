/*
 * Checks z9::round, which scales by 100, adds 0.5 and truncates toward zero: -1.234 goes through
 * -123.4 and -122.9 to -1.22.
 */
#include "facts/import_constants.h"

#include <gtest/gtest.h>

namespace {

TEST(Round, HalfUpToTwoDecimals) {
  struct Case {
    double in;
    double want;
  };
  const Case cases[] = {
      {0, 0},          {12, 12},     {1.005, 1.0},  // 100.49999... truncates
      {1.235, 1.24},   {0.004, 0},   {0.005, 0.01}, {2499.999, 2500},
      {-1.234, -1.22},  // 0.5 is added before truncating toward zero
      {123456.789, 123456.79},
  };
  for (const Case& c : cases) EXPECT_EQ(z9::round(c.in), c.want) << c.in;
}

}  // namespace
