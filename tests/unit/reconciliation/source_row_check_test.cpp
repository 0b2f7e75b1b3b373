// The data-source row's seen-at times against what the apply's update
// writes back under the server's sql_mode.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reconciliation/source_row_check.h"

namespace {

// Holds a strict mode and both zero-date modes, so each kind of zero date is refused under it. The
// cases with other modes leave one of these out.
constexpr const char* mysql8Mode =
    "ONLY_FULL_GROUP_BY,STRICT_TRANS_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,ERROR_FOR_DIVISION_BY_ZERO,"
    "NO_ENGINE_SUBSTITUTION";

// A refusal needs a strict mode together with the mode for that kind of value: NO_ZERO_DATE for an
// all-zero date, NO_ZERO_IN_DATE for a zero month or day in a real year. A null is never refused.
TEST(SourceRowCheck, RefusesOnlyWhatTheUpdateWouldWriteBackAndTheModeRefuses) {
  struct Case {
    std::string column;
    std::optional<std::string> value;
    std::string sqlMode;
    bool refused;
  };
  // The column matters too. A zero latest_seen_at passes because the update replaces it, while
  // 2027-00-01 is later than the period's end, would be written back and is refused.
  const std::vector<Case> cases = {
      {"first_seen_at", std::nullopt, mysql8Mode, false},
      {"first_seen_at", "2025-03-01 10:00:00", mysql8Mode, false},
      {"first_seen_at", "2026-03-01 10:00:00", mysql8Mode, false},
      {"first_seen_at", "0000-00-00 00:00:00", mysql8Mode, true},
      {"first_seen_at", "0000-00-00 00:00:00.000000", mysql8Mode, true},
      {"first_seen_at", "2025-00-10 00:00:00", mysql8Mode, true},
      {"first_seen_at", "2025-04-00 00:00:00", mysql8Mode, true},
      {"first_seen_at", "0000-00-00 00:00:00", "NO_ZERO_DATE", false},  // not strict: a warning only
      {"first_seen_at", "0000-00-00 00:00:00", "STRICT_ALL_TABLES,NO_ZERO_DATE", true},
      {"first_seen_at", "0000-00-00 00:00:00", "STRICT_TRANS_TABLES,NO_ZERO_IN_DATE", false},
      {"first_seen_at", "2025-00-10 00:00:00", "STRICT_TRANS_TABLES,NO_ZERO_DATE", false},
      // The update replaces a later value by the period's end.
      {"latest_seen_at", "0000-00-00 00:00:00", mysql8Mode, false},
      {"latest_seen_at", "2027-00-01 00:00:00", mysql8Mode, true},
      {"latest_seen_at", "2027-01-01 00:00:00", mysql8Mode, false},
  };
  for (const Case& c : cases) {
    // A failed status is the refusal, hence the negation below.
    const Status checked = checkSeenAtValue(c.column, c.value, c.sqlMode);
    EXPECT_EQ(!checked, c.refused) << c.column << " " << c.value.value_or("NULL") << " " << c.sqlMode;
  }
  const Status zero = checkSeenAtValue("first_seen_at", "0000-00-00 00:00:00", mysql8Mode);
  // The error exists only on a failed status, so the test must stop here before reading its text.
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().text,
            "vehicle_data_source.first_seen_at is 0000-00-00 00:00:00, which the apply's update would write back "
            "and the server's sql_mode refuses: set it to NULL or a real time first");
}

}  // namespace
