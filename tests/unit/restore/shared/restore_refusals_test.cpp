#include "restore_refusals.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace restoreRefusal;

// Each method's wording, pinned: both print these lines to the operator.
TEST(RestoreRefusals, KeepEachMethodsWording) {
  const std::string pair = "(vin \"V1\", stat_date 2026-01-02)";
  const std::string row = "(vin \"V1\", stat_date 2026-01-02, source_key \"K\")";
  struct Case {
    std::string_view name;
    std::string text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"set final missing", setFinalMissing(pair),
       "final row (vin \"V1\", stat_date 2026-01-02) is missing: the apply was restored already or never "
       "committed, or the row was deleted after it"},
      {"stamp final gone", stampFinalGone(pair, "JT808"),
       "final row (vin \"V1\", stat_date 2026-01-02) of protocol JT808 is gone: it was deleted after the apply, "
       "or the apply never wrote it"},
      {"set final other source", setFinalOtherSource(pair, "NULL", 661200),
       "final row (vin \"V1\", stat_date 2026-01-02) has source_id NULL, not 661200: the apply was restored "
       "already or never committed, or the row changed after it"},
      {"stamp final other source", stampFinalOtherSource(pair, "7", 661200),
       "final row (vin \"V1\", stat_date 2026-01-02) has source_id 7, not 661200: the apply was restored "
       "already, or the row changed after it"},
      {"final total", finalTotalNotNull(pair, "12.5"),
       "final row (vin \"V1\", stat_date 2026-01-02): latest_total_mileage_km is 12.5, the apply wrote NULL: it "
       "changed after the apply"},
      {"set final mileage", setFinalMileage(pair, "1.000", "2.000"),
       "final row (vin \"V1\", stat_date 2026-01-02): daily_mileage_km is 1.000, the apply wrote 2.000: it "
       "changed after the apply, or a later apply wrote it"},
      {"stamp final mileage", stampFinalMileage(pair, "1.000", "2.000"),
       "final row (vin \"V1\", stat_date 2026-01-02): daily_mileage_km is 1.000, the apply wrote 2.000 as in its "
       "candidate row: it changed after the apply"},
      {"final value", finalValueChanged(pair, "plate", "A", "the backup has", "B"),
       "final row (vin \"V1\", stat_date 2026-01-02): plate is \"A\", the backup has \"B\": it changed after the "
       "apply"},
      {"set import missing", setImportMissing(row),
       "candidate row (vin \"V1\", stat_date 2026-01-02, source_key \"K\") is missing: the apply was restored "
       "already or never committed, or the row was deleted after it"},
      {"stamp import gone", stampImportGone(row),
       "candidate row (vin \"V1\", stat_date 2026-01-02, source_key \"K\") that the apply wrote is gone: it "
       "changed after the apply"},
      {"candidate value", candidateValueChanged(row, "is_selected", "1", "the apply wrote", "0"),
       "candidate row (vin \"V1\", stat_date 2026-01-02, source_key \"K\"): is_selected is \"1\", the apply "
       "wrote \"0\": it changed after the apply"},
      {"candidate added", candidateAdded(row),
       "candidate row (vin \"V1\", stat_date 2026-01-02, source_key \"K\") is not in the backup: it was added "
       "after the apply"},
      {"set candidate gone", setCandidateGone(row),
       "candidate row (vin \"V1\", stat_date 2026-01-02, source_key \"K\") of the backup is gone: it was "
       "deleted, or its protocol changed, after the apply"},
      {"stamp candidate gone", stampCandidateGone(row),
       "candidate row (vin \"V1\", stat_date 2026-01-02, source_key \"K\") of the backup is gone: it was "
       "deleted after the apply"},
      {"stamp pair not of the apply", stampPairNotOfApply(pair, "2026-07-27 10:00:00"),
       "backed-up pair (vin \"V1\", stat_date 2026-01-02) is not among the pairs of the apply of 2026-07-27 "
       "10:00:00: its final row changed after the apply, or the backups belong to another apply"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;
}

}  // namespace
