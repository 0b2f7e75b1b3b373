/*
 * Fills result values by hand and checks the JSON text that encodeReport makes of them, down to
 * key order, two-space indent and the final newline. The first test compares a whole document in
 * which only times and source figures are set; the second compares just the start and the end,
 * with lists, escapes and backup paths in play.
 */
#include "report/report.h"

#include <gtest/gtest.h>

namespace {

TEST(ReportDocument, DryRunTemplate) {
  result report;
  report.StartedAt = "2026-07-28T10:15:00+08:00";
  report.CompletedAt = "2026-07-28T10:16:00+08:00";
  // The figures agree with one another: 2 vehicles over 181 dates make 362 rows, and 300 + 62 =
  // 362.
  report.Source = {.Rows = 362, .Vehicles = 2, .Dates = 181, .Positive = 300, .Zero = 62,
                   .TotalKM = 4521.25, .MinDate = "2026-01-01", .MaxDate = "2026-06-30",
                   .PlateCount = 2};
  // The mode, the source id and the null lists come from the defaults of result. Backup paths left
  // unset have no key at all, unlike the lists.
  EXPECT_EQ(encodeReport(report), R"({
  "mode": "dry_run",
  "started_at": "2026-07-28T10:15:00+08:00",
  "completed_at": "2026-07-28T10:16:00+08:00",
  "source": {
    "rows": 362,
    "vehicles": 2,
    "dates": 181,
    "positive_rows": 300,
    "zero_rows": 62,
    "total_km": 4521.25,
    "min_date": "2026-01-01",
    "max_date": "2026-06-30",
    "plate_count": 2
  },
  "stage": {
    "rows": 0,
    "vehicles": 0,
    "dates": 0,
    "positive_rows": 0,
    "zero_rows": 0,
    "total_km": 0,
    "mapped_plates": 0,
    "unmapped_plates": 0,
    "ambiguous_plates": 0,
    "vin_collision_plates": 0
  },
  "existing": {
    "existing_final_rows": 0,
    "new_final_rows": 0,
    "changed_existing_final_rows": 0,
    "unchanged_existing_final_rows": 0,
    "other_source_final_rows": 0,
    "other_selected_candidate_rows": 0,
    "existing_final_total_km": 0
  },
  "unmapped_plates": null,
  "ambiguous_plates": null,
  "vin_collision_plates": null,
  "final_matched_rows": 0,
  "final_total_km": 0,
  "candidate_matched_rows": 0,
  "other_selected_rows": 0,
  "source_id": 661200
}
)");
}

TEST(ReportDocument, ApplyWithListsAndBackups) {
  result report;
  report.Mode = "apply";
  report.UnmappedPlates = std::vector<std::string>{"A<1>", "B&2"};
  report.AmbiguousPlates = std::vector<std::string>{};  // an empty list is written as absent
  report.CollisionPlates = std::vector<std::string>{"C\xff"};
  report.BackupFinal = "/tmp/b/vehicle_daily_mileage_before.csv.gz";
  report.BackupCandidates = "/tmp/b/vehicle_daily_mileage_source_before.csv.gz";
  report.FinalMatchedRows = 181;
  report.FinalTotalKM = 1500.5;
  report.CandidateMatchedRows = 181;

  const std::string document = encodeReport(report);
  const std::string tail = R"(  "unmapped_plates": [
    "A\u003c1\u003e",
    "B\u00262"
  ],
  "ambiguous_plates": null,
  "vin_collision_plates": [
    "C\ufffd"
  ],
  "backup_final": "/tmp/b/vehicle_daily_mileage_before.csv.gz",
  "backup_candidates": "/tmp/b/vehicle_daily_mileage_source_before.csv.gz",
  "final_matched_rows": 181,
  "final_total_km": 1500.5,
  "candidate_matched_rows": 181,
  "other_selected_rows": 0,
  "source_id": 661200
}
)";
  // Stops the test on a shorter document, where the unsigned subtraction below would wrap around
  // and substr would throw.
  ASSERT_GE(document.size(), tail.size());
  EXPECT_EQ(document.substr(document.size() - tail.size()), tail);
  EXPECT_TRUE(document.starts_with("{\n  \"mode\": \"apply\",\n"));
}

}  // namespace
