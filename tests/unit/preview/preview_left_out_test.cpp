// The left-out plates and their reasons, as the summary and the left-out
// CSV give them.

#include "preview_left_out.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Listed = std::vector<std::pair<std::string, std::string>>;

Listed listed(const PlateList& unmapped, const PlateList& ambiguous, const PlateList& colliding) {
  Listed out;
  for (const LeftOutPlate& plate : leftOutPlates(unmapped, ambiguous, colliding)) {
    out.emplace_back(plate.plate, leftOutReasonText(plate.reason));
  }
  return out;
}

// A plate that is not valid UTF-8 is given that reason from any list, the
// reasons come in one fixed order, each sorted by bytes (unsigned, as the
// resolution sorts); valid multi-byte plates keep their reason.
TEST(PreviewLeftOut, ReasonsInOrderAndInvalidBytesApart) {
  const std::string notUtf8 = "not valid UTF-8: is the file in another encoding?";
  const std::string gbk = "\xc4\xe3" "A12345";   // 你 in GBK
  const std::string cut = "\xe4\xbd" "B2";       // a UTF-8 sequence cut short
  struct Case {
    PlateList unmapped, ambiguous, colliding;
    Listed expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, {}},
      {std::vector<std::string>{"\xe4\xbd\xa0" "A1", "B"}, std::vector<std::string>{"A"},
       std::vector<std::string>{"C1", "C2"},
       {{"B", "unmapped"}, {"\xe4\xbd\xa0" "A1", "unmapped"}, {"A", "ambiguous"}, {"C1", "colliding"},
        {"C2", "colliding"}}},
      {std::vector<std::string>{gbk, "Z"}, std::vector<std::string>{cut}, std::nullopt,
       {{"Z", "unmapped"}, {gbk, notUtf8}, {cut, notUtf8}}},
  };
  for (const Case& c : cases) EXPECT_EQ(listed(c.unmapped, c.ambiguous, c.colliding), c.expected);
}

}  // namespace
