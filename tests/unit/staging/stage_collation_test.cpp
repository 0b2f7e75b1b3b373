// The stage's collation, decided from what information_schema says of the
// columns that hold VINs.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "staging/stage_collation.h"

namespace {

// Every parameter is a string, so the compiler accepts swapped arguments; keep the order table,
// name, character set, collation, which is also the order the braces hand them to VinColumn.
VinColumn column(std::string table, std::string name, std::string charset, std::string collation) {
  return {std::move(table), std::move(name), std::move(charset), std::move(collation)};
}

// The final table's vin, the candidate table's vin and source_key.
std::vector<VinColumn> columns(const std::string& finalVin, const std::string& candidateVin,
                               const std::string& sourceKey, const std::string& charset = "utf8mb4") {
  // The charset argument reaches the final table's column alone; both candidate columns stay
  // utf8mb4. In the utf8mb3 final table case the expected message therefore names
  // vehicle_daily_mileage.vin.
  return {column("vehicle_daily_mileage", "vin", charset, finalVin),
          column("vehicle_daily_mileage_source", "vin", "utf8mb4", candidateVin),
          column("vehicle_daily_mileage_source", "source_key", "utf8mb4", sourceKey)};
}

// Each row goes through decideStageCollation by itself. The error texts are compared whole, so
// rewording a message there means changing it here too.
TEST(StageCollation, FollowsTheFinalTableOrFailsNamingTheColumns) {
  struct Case {
    std::string name;
    std::vector<VinColumn> columns;
    std::string collation;  // empty when it fails
    std::string error;
  };
  // The rows run from agreeing columns to differing collations, then a wrong or absent character
  // set, then an unusable name. An empty character set stands for a column without one, which the
  // message prints as "none".
  const std::vector<Case> cases = {
      {"MySQL 8's default", columns("utf8mb4_0900_ai_ci", "utf8mb4_0900_ai_ci", "utf8mb4_0900_ai_ci"),
       "utf8mb4_0900_ai_ci", ""},
      {"an upgraded 5.7 database", columns("utf8mb4_unicode_ci", "utf8mb4_unicode_ci", "utf8mb4_unicode_ci"),
       "utf8mb4_unicode_ci", ""},
      {"binary identifiers", columns("utf8mb4_bin", "utf8mb4_bin", "utf8mb4_bin"), "utf8mb4_bin", ""},
      {"candidate vin differs", columns("utf8mb4_unicode_ci", "utf8mb4_bin", "utf8mb4_unicode_ci"), "",
       "vehicle_daily_mileage_source.vin compares as utf8mb4_bin but vehicle_daily_mileage.vin as "
       "utf8mb4_unicode_ci: both tables must compare VINs alike"},
      {"source key differs", columns("utf8mb4_general_ci", "utf8mb4_general_ci", "utf8mb4_0900_ai_ci"), "",
       "vehicle_daily_mileage_source.source_key compares as utf8mb4_0900_ai_ci but vehicle_daily_mileage.vin "
       "as utf8mb4_general_ci: both tables must compare VINs alike"},
      {"utf8mb3 final table", columns("utf8mb3_general_ci", "utf8mb3_general_ci", "utf8mb3_general_ci", "utf8mb3"),
       "", "vehicle_daily_mileage.vin has character set utf8mb3: the import compares VINs in utf8mb4 only"},
      {"utf8mb3 candidate table only",
       {column("vehicle_daily_mileage", "vin", "utf8mb4", "utf8mb4_general_ci"),
        column("vehicle_daily_mileage_source", "vin", "utf8mb3", "utf8mb3_general_ci")},
       "", "vehicle_daily_mileage_source.vin has character set utf8mb3: the import compares VINs in utf8mb4 only"},
      {"not a text column", {column("vehicle_daily_mileage", "vin", "", "")}, "",
       "vehicle_daily_mileage.vin has character set none: the import compares VINs in utf8mb4 only"},
      {"a name that cannot stand in a definition", {column("vehicle_daily_mileage", "vin", "utf8mb4", "x y")}, "",
       "vehicle_daily_mileage.vin has the collation \"x y\", which is no plain name"},
  };
  for (const Case& c : cases) {
    auto decided = decideStageCollation(c.columns);
    // An empty collation selects the failure branch, so a success row must fill it in, or the test
    // will expect an error.
    if (c.collation.empty()) {
      // ASSERT leaves the test before error() is read from a result that holds a value.
      ASSERT_FALSE(decided) << c.name;
      EXPECT_EQ(decided.error().text, c.error) << c.name;
    } else {
      // The streamed error text is evaluated only when the assertion fails, which is when there is
      // an error to read.
      ASSERT_TRUE(decided) << c.name << ": " << decided.error().text;
      EXPECT_EQ(*decided, c.collation) << c.name;
    }
  }
}

}  // namespace
