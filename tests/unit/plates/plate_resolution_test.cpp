/*
 * Checks how a set of input plates is divided by a mapping table into four results: mapped to a
 * VIN, unmapped, ambiguous, or colliding on a VIN with another input plate. Small tables fix the
 * rules and their borders, a second test fixes the byte order of the lists, and a large mixed set
 * checks that the sizes add up and that no VIN is mapped twice.
 */
#include "plates/plate_resolution.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Plates = std::vector<std::string>;

TEST(ResolveInputPlates, Outcomes) {
  struct Case {
    std::string name;
    TextSet plates;
    mappings table;
    TextMap<std::string> mapped;
    // A list with no plates is expected as std::nullopt, which does not compare equal to an empty
    // list.
    PlateList unmapped;
    PlateList ambiguous;
    PlateList collisions;
  };
  // A collision needs two input plates with unambiguous mappings to one VIN. A plate outside the
  // input, or one marked ambiguous, does not take the VIN away from a mapped plate. When plates do
  // collide, none of them stays in Mapped, and separate groups end up in one sorted list without a
  // sign of which VIN they share.
  const std::vector<Case> cases = {
      {"empty plate set", {}, {{"A", {"V1", false}}}, {}, std::nullopt, std::nullopt, std::nullopt},
      {"all mapped, none colliding",
       {"A", "B"},
       {{"A", {"V1", false}}, {"B", {"V2", false}}},
       {{"A", "V1"}, {"B", "V2"}},
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"one of each",
       {"U", "X", "M", "C1", "C2"},
       {{"X", {"V9", true}}, {"M", {"V1", false}}, {"C1", {"V2", false}}, {"C2", {"V2", false}}},
       {{"M", "V1"}},
       Plates{"U"},
       Plates{"X"},
       Plates{"C1", "C2"}},
      {"three plates on one VIN",
       {"C3", "C1", "C2", "M"},
       {{"C1", {"V2", false}},
        {"C2", {"V2", false}},
        {"C3", {"V2", false}},
        {"M", {"V1", false}}},
       {{"M", "V1"}},
       std::nullopt,
       std::nullopt,
       Plates{"C1", "C2", "C3"}},
      {"VIN shared only with a plate outside the input",
       {"A"},
       {{"A", {"V1", false}}, {"OTHER", {"V1", false}}},
       {{"A", "V1"}},
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"ambiguous plate holding a mapped plate's VIN",
       {"A", "X"},
       {{"A", {"V1", false}}, {"X", {"V1", true}}},
       {{"A", "V1"}},
       std::nullopt,
       Plates{"X"},
       std::nullopt},
      {"VINs differing in case",
       {"A", "B"},
       {{"A", {"vin1", false}}, {"B", {"VIN1", false}}},
       {{"A", "vin1"}, {"B", "VIN1"}},
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"plates differing in case",
       {"ab", "AB"},
       {{"AB", {"V1", false}}},
       {{"AB", "V1"}},
       Plates{"ab"},
       std::nullopt,
       std::nullopt},
      {"two collision groups",
       {"A1", "A2", "B1", "B2"},
       {{"A1", {"VA", false}},
        {"A2", {"VA", false}},
        {"B1", {"VB", false}},
        {"B2", {"VB", false}}},
       {},
       std::nullopt,
       std::nullopt,
       Plates{"A1", "A2", "B1", "B2"}},
  };
  for (const Case& c : cases) {
    const mappings before = c.table;
    const plateResolution got = resolveInputPlates(c.plates, c.table);
    EXPECT_EQ(got.Mapped, c.mapped) << c.name;
    EXPECT_EQ(got.Unmapped, c.unmapped) << c.name;
    EXPECT_EQ(got.Ambiguous, c.ambiguous) << c.name;
    EXPECT_EQ(got.Collisions, c.collisions) << c.name;
    EXPECT_EQ(c.table.size(), before.size()) << c.name;
  }
}

TEST(ResolveInputPlates, ListsSortByBytes) {
  // Upper case before lower case, a prefix before its extensions, and bytes
  // above 0x7F after ASCII (unsigned comparison).
  const Plates sorted = {"A", "AB", "Z", "a", "a b", "ab", "\xC3\xA9", "\xE4\xBA\xAC" "A1"};
  TextSet plates(sorted.begin(), sorted.end());

  const plateResolution unmapped = resolveInputPlates(plates, {});
  EXPECT_TRUE(unmapped.Mapped.empty());
  EXPECT_EQ(unmapped.Unmapped, sorted);

  // In the first table the VINs differ and the flag alone decides. In the second each plate has
  // the VIN V, so all of them collide.
  mappings ambiguousTable;
  mappings collidingTable;
  for (const std::string& plate : sorted) {
    ambiguousTable.emplace(plate, mapping{"V" + plate, true});
    collidingTable.emplace(plate, mapping{"V", false});
  }
  EXPECT_EQ(resolveInputPlates(plates, ambiguousTable).Ambiguous, sorted);
  EXPECT_EQ(resolveInputPlates(plates, collidingTable).Collisions, sorted);
}

TEST(ResolveInputPlates, ManyPlates) {
  // Every input plate lands in exactly one field, whatever the mix.
  TextSet plates;
  mappings table;
  for (int i = 0; i < 100000; ++i) {
    // Appended, not "P" + std::to_string(i): GCC 12 at -O3 warns falsely
    // (-Wrestrict) on a one-letter literal + std::string temporary.
    std::string plate = "P";
    plate += std::to_string(i);
    plates.insert(plate);
    // The last digit of i picks the outcome. For 2, i / 100 gives the ten such plates of each
    // hundred one VIN: P102, P112 and so on up to P192 share SHARED1. Digits 3 to 9 give a plate a
    // VIN of its own.
    switch (i % 10) {
      case 0: break;  // unmapped
      case 1: table.emplace(plate, mapping{"AMB" + std::to_string(i), true}); break;
      case 2: table.emplace(plate, mapping{"SHARED" + std::to_string(i / 100), false}); break;
      default: table.emplace(plate, mapping{"OWN" + std::to_string(i), false}); break;
    }
  }
  const plateResolution got = resolveInputPlates(plates, table);
  // The lists are optional, so they must be known to exist before they are dereferenced below.
  ASSERT_TRUE(got.Unmapped && got.Ambiguous && got.Collisions);
  EXPECT_EQ(got.Unmapped->size(), 10000u);
  EXPECT_EQ(got.Ambiguous->size(), 10000u);
  EXPECT_EQ(got.Collisions->size(), 10000u);
  // Seven digits of ten are mapped, and 3 * 10000 + 70000 gives back the 100000 input plates.
  EXPECT_EQ(got.Mapped.size(), 70000u);
  EXPECT_TRUE(std::is_sorted(got.Collisions->begin(), got.Collisions->end()));
  TextSet seen;
  for (const auto& [plate, vin] : got.Mapped) {
    EXPECT_EQ(vin, table.at(plate).VIN);
    // insert().second is false for a VIN seen before, so a colliding plate left in Mapped fails
    // here.
    EXPECT_TRUE(seen.insert(vin).second) << "VIN mapped twice: " << vin;
  }
}

}  // namespace
