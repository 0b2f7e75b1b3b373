#include "preview_queries.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

std::size_t occurrences(std::string_view text, std::string_view word) {
  std::size_t count = 0;
  for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

// MySQL 8.0 refuses a statement that names a TEMPORARY table twice ("Can't
// reopen table"), subqueries included; MariaDB, where the tests run, accepts
// it. Every parameter takes the source id, as many as the statement holds.
TEST(PreviewQueries, NameTheStageTableOnceAndBindEachParameter) {
  for (const PreviewGrouping grouping : {PreviewGrouping::day, PreviewGrouping::vehicle}) {
    const PreviewQuery query = previewQuery(grouping);
    EXPECT_EQ(occurrences(query.sql, "tmp_z9_mileage_import"), 1u) << query.sql;
    EXPECT_EQ(occurrences(query.sql, "?"), query.sourceIdParams) << query.sql;
  }
}

}  // namespace
