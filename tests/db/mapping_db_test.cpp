// Plate-to-VIN pairs read from vehicle and vehicle_identifier as the
// application account. Rows are seeded as root; every plate and VIN of this
// file carries "zmapdb" so that they can be told apart and removed.

#include "plates/mapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "db/dsn.h"
#include "testdb_connection.h"
#include "testdb_env.h"

// Readable failure messages for table comparisons; found by argument lookup.
static void PrintTo(const mapping& m, std::ostream* out) {
  *out << "{" << m.VIN << (m.Ambiguous ? ", ambiguous}" : "}");
}

namespace {

using namespace std::chrono_literals;

Deadline soon() { return Deadline::after(60s); }

bool ours(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("zmapdb") != std::string::npos;
}

// The entries of `table` that this file's rows can have made.
mappings oursOnly(const mappings& table) {
  mappings kept;
  for (const auto& [plate, entry] : table) {
    if (ours(plate) || ours(entry.VIN)) kept.emplace(plate, entry);
  }
  return kept;
}

class MappingDb : public ::testing::Test {
 protected:
  MappingDb() : root_(testdb::connect("TESTDB_ROOT_DSN")) {}

  void SetUp() override { clean(); }
  void TearDown() override { clean(); }

  void clean() {
    testdb::exec(root_, "DELETE FROM vehicle WHERE plate LIKE '%zmapdb%' OR vin LIKE '%zmapdb%'");
    testdb::exec(
        root_, "DELETE FROM vehicle_identifier WHERE plate LIKE '%zmapdb%' OR vin LIKE '%zmapdb%'");
  }

  void vehicle(std::string_view vin, std::string_view plate) {
    testdb::exec(root_, "INSERT INTO vehicle (vin, plate) VALUES (?, ?)", {vin, plate});
  }
  void identifier(std::string_view vin, std::string_view plate, int enabled) {
    testdb::exec(root_, "INSERT INTO vehicle_identifier (vin, plate, enabled) VALUES (?, ?, ?)",
                 {vin, plate, enabled});
  }

  Connection root_;
};

TEST_F(MappingDb, FoldsBothTables) {
  // One table, the other, or both with the same VIN: one plain entry each.
  vehicle("zmapdb-V1", "zmapdb-both");
  identifier("zmapdb-V1", "zmapdb-both", 1);
  vehicle("zmapdb-V2", "zmapdb-vehicle-only");
  identifier("zmapdb-V3", "zmapdb-identifier-only", 1);
  // Duplicate pairs arrive as separate rows and change nothing.
  vehicle("zmapdb-V4", "zmapdb-dup");
  vehicle("zmapdb-V4", "zmapdb-dup");
  identifier("zmapdb-V4", "zmapdb-dup", 1);
  // Two VINs in vehicle, or one in each table.
  vehicle("zmapdb-V5a", "zmapdb-twice");
  vehicle("zmapdb-V5b", "zmapdb-twice");
  vehicle("zmapdb-V6a", "zmapdb-split");
  identifier("zmapdb-V6b", "zmapdb-split", 1);
  // Rows not enabled contribute nothing, not even to ambiguity.
  identifier("zmapdb-V7", "zmapdb-disabled", 0);
  identifier("zmapdb-V7", "zmapdb-disabled", 2);
  vehicle("zmapdb-V8", "zmapdb-half");
  identifier("zmapdb-V8x", "zmapdb-half", 0);
  // The server trims spaces only; a tab stays part of the plate.
  vehicle("  zmapdb-V9  ", "  zmapdb-padded  ");
  vehicle("zmapdb-V10", "\tzmapdb-tab ");
  identifier("zmapdb-V11\t", " zmapdb-tab-vin", 1);
  // Letter case makes other plates and other VINs, whatever the collation.
  vehicle("zmapdb-V12", "zmapdb-case");
  vehicle("zmapdb-V13", "ZMAPDB-CASE");
  vehicle("zmapdb-v14", "zmapdb-vin-case");
  identifier("ZMAPDB-V14", "zmapdb-vin-case", 1);
  // Empty or missing plates and VINs never arrive.
  vehicle("zmapdb-V15", "");
  vehicle("zmapdb-V16", "   ");
  vehicle("", "zmapdb-empty-vin");
  vehicle("   ", "zmapdb-blank-vin");
  identifier("zmapdb-V17", "  ", 1);
  testdb::exec(root_, "INSERT INTO vehicle (vin, plate) VALUES (?, NULL)", {"zmapdb-V18"});
  testdb::exec(root_, "INSERT INTO vehicle (vin, plate) VALUES (NULL, ?)", {"zmapdb-null-vin"});
  testdb::exec(root_, "INSERT INTO vehicle_identifier (vin, plate, enabled) VALUES (NULL, ?, 1)",
               {"zmapdb-null-vin-2"});

  Connection app = testdb::connect("TESTDB_APP_DSN");
  auto table = loadMappings(soon(), app);
  ASSERT_TRUE(table) << table.error().text;

  const mappings got = oursOnly(*table);
  const mappings want = {
      {"zmapdb-both", {"zmapdb-V1", false}},
      {"zmapdb-vehicle-only", {"zmapdb-V2", false}},
      {"zmapdb-identifier-only", {"zmapdb-V3", false}},
      {"zmapdb-dup", {"zmapdb-V4", false}},
      {"zmapdb-half", {"zmapdb-V8", false}},
      {"zmapdb-padded", {"zmapdb-V9", false}},
      {"\tzmapdb-tab", {"zmapdb-V10", false}},
      {"zmapdb-tab-vin", {"zmapdb-V11\t", false}},
      {"zmapdb-case", {"zmapdb-V12", false}},
      {"ZMAPDB-CASE", {"zmapdb-V13", false}},
  };
  // Ambiguous entries hold whichever VIN the server sent first.
  const std::vector<std::string> ambiguous = {"zmapdb-twice", "zmapdb-split", "zmapdb-vin-case"};
  for (const auto& [plate, entry] : want) {
    const auto found = got.find(plate);
    ASSERT_NE(found, got.end()) << plate;
    EXPECT_EQ(found->second, entry) << plate;
  }
  for (const std::string& plate : ambiguous) {
    const auto found = got.find(plate);
    ASSERT_NE(found, got.end()) << plate;
    EXPECT_TRUE(found->second.Ambiguous) << plate;
  }
  EXPECT_TRUE(got.at("zmapdb-twice").VIN.starts_with("zmapdb-V5"));
  EXPECT_EQ(got.size(), want.size() + ambiguous.size()) << ::testing::PrintToString(got);
}

TEST_F(MappingDb, PassedDeadlineFailsTheQuery) {
  Connection app = testdb::connect("TESTDB_APP_DSN");
  auto table = loadMappings(Deadline::after(-1s), app);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().text, "context deadline exceeded");
}

}  // namespace
