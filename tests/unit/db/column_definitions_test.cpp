// What information_schema says of a column, as the restore reads it.

#include "db/column_definitions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ColumnDefinitions, ExtraTellsColumnsTheServerSets) {
  struct Case {
    std::string extra;
    bool generated;
    bool onUpdate;
  };
  // The word GENERATED alone does not decide: DEFAULT_GENERATED contains it and must not count.
  // The update clause must also be found behind other words and in either letter case, as the last
  // row shows.
  const std::vector<Case> cases = {
      {"", false, false},
      {"auto_increment", false, false},
      {"VIRTUAL GENERATED", true, false},
      {"STORED GENERATED", true, false},
      {"PERSISTENT GENERATED", true, false},
      {"on update current_timestamp()", false, true},
      {"on update current_timestamp(6)", false, true},
      // MySQL 8: an expression default is no generated column.
      {"DEFAULT_GENERATED", false, false},
      {"DEFAULT_GENERATED on update CURRENT_TIMESTAMP", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extraMarksGenerated(c.extra), c.generated) << c.extra;
    EXPECT_EQ(extraMarksOnUpdate(c.extra), c.onUpdate) << c.extra;
  }
}

TEST(ColumnDefinitions, QuotesIdentifiers) {
  EXPECT_EQ(quoteIdentifier("vin"), "`vin`");
  // A backtick inside the name is doubled, otherwise it would end the quoted identifier early and
  // the rest would be read as SQL.
  EXPECT_EQ(quoteIdentifier("a`b"), "`a``b`");
}

}  // namespace
