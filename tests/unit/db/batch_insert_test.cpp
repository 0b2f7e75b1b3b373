/*
 * Checks the text of statements that carry many rows of placeholders. placeholderRows builds the
 * rows alone, and MultiRowStatement puts them between a fixed beginning and an optional ending
 * once the row count is known.
 */
#include "db/batch_insert.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace {

TEST(MultiRowStatement, SpellsRowsAsEachProgramSends) {
  const std::array<std::string, 2> columns = {"vin", "stat_date"};
  const std::array<std::string_view, 3> keys = {"a", "b", "c"};
  struct Case {
    std::string_view name;
    std::string sent;
    std::string_view text;
  };
  // Compact rows have no space after a comma, spaced rows have one both inside a row and between
  // rows. In the keyed delete the beginning leaves a parenthesis open and the ending closes it, so
  // two rows give ((?, ?), (?, ?)).
  const Case cases[] = {
      {"one compact row", placeholderRows(3, 1, RowSpelling::compact), "(?,?,?)"},
      {"compact rows", placeholderRows(2, 3, RowSpelling::compact), "(?,?),(?,?),(?,?)"},
      {"spaced rows", placeholderRows(2, 2, RowSpelling::spaced), "(?, ?), (?, ?)"},
      {"one spaced column", placeholderRows(1, 2, RowSpelling::spaced), "(?), (?)"},
      {"no rows", placeholderRows(2, 0, RowSpelling::compact), ""},
      {"compact insert", MultiRowStatement::insertInto("t", columns).text(2),
       "INSERT INTO t (vin, stat_date) VALUES (?,?),(?,?)"},
      {"spaced upsert", MultiRowStatement::insertInto("t", keys, RowSpelling::spaced, " ON DUPLICATE KEY UPDATE c = VALUES(c)").text(2),
       "INSERT INTO t (a, b, c) VALUES (?, ?, ?), (?, ?, ?) ON DUPLICATE KEY UPDATE c = VALUES(c)"},
      {"keyed delete", MultiRowStatement{"DELETE FROM t WHERE (a, b) IN (", 2, RowSpelling::spaced, ")"}.text(2),
       "DELETE FROM t WHERE (a, b) IN ((?, ?), (?, ?))"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.sent, c.text) << c.name;
}

}  // namespace
