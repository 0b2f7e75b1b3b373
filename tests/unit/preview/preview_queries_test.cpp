#include "preview_queries.h"

#include <fmt/format.h>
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
// reopen table"), subqueries and derived tables included; MariaDB, where the
// tests run, accepts it. Every "?" has its parameter, and every result
// column its name in the header.
TEST(PreviewQueries, NameTheStageTableOnceAndBindEachParameter) {
  for (const PreviewStatement statement : {PreviewStatement::day, PreviewStatement::vehicle, PreviewStatement::summary,
                                           PreviewStatement::chartDays, PreviewStatement::chartVehicles}) {
    const PreviewQuery query = previewQuery(statement);
    EXPECT_EQ(occurrences(query.sql, "tmp_z9_mileage_import"), 1u) << query.sql;
    EXPECT_EQ(occurrences(query.sql, "?"), query.params.size()) << query.sql;
    for (const std::string_view name : query.header) {
      EXPECT_GE(occurrences(query.sql, fmt::format(" AS `{}`", name)), 1u) << name << " in " << query.sql;
    }
  }
}

}  // namespace
