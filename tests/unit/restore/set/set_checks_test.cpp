// Of several reasons to refuse, the one of the first pair in key order.

#include "set_checks.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

Refusal refusal(std::string vin, std::string date, std::string text) {
  return Refusal{std::move(vin), std::move(date), Error{std::move(text)}};
}

TEST(FirstInKeyOrder, VinAsTheCollationOrdersItThenDateThenTheFirstNoted) {
  EXPECT_EQ(firstInKeyOrder({}), nullptr);
  struct Case {
    std::vector<Refusal> refusals;
    std::string first;
  };
  const std::vector<Case> cases = {
      {{refusal("V2", "2026-01-01", "a"), refusal("V1", "2026-06-30", "b")}, "b"},
      {{refusal("V1", "2026-03-01", "a"), refusal("V1", "2026-02-01", "b")}, "b"},
      // Letters in either case sort together, as under a case-insensitive
      // collation, not as bytes (where every upper case letter comes first).
      {{refusal("b1", "2026-01-01", "a"), refusal("A1", "2026-01-01", "b"), refusal("a2", "2026-01-01", "c")}, "b"},
      {{refusal("V1", "2026-01-01", "final"), refusal("V1", "2026-01-01", "candidate")}, "final"},
  };
  for (const Case& c : cases) {
    const Refusal* first = firstInKeyOrder(c.refusals);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->error.text, c.first);
  }
}

}  // namespace
