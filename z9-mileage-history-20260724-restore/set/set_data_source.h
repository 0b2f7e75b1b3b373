#pragma once
// The import's row of vehicle_data_source (id z9SourceID), which the apply
// rewrites: enabled, trust priority, remark, seen-at bounds. It goes back to
// its backed-up state when it still holds what the apply wrote to it, found
// by replaying the apply's own update on a copy of the backed-up row; a row
// changed since is left as it is, and the report says so. A column whose
// earlier value the backup cannot carry exactly keeps what the apply wrote,
// named in the report. None of this ever refuses the restore of the mileage.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "set_files.h"
#include "db/db_client.h"
#include "platform/error.h"
#include "platform/time_zone.h"

// The report's texts; "restored but for COLUMNS: ..." when some columns keep
// what the apply wrote.
inline constexpr std::string_view dataSourceRestored = "restored";
inline constexpr std::string_view dataSourceUntouched = "unchanged: the apply did not change it";
inline constexpr std::string_view dataSourceChanged = "left: changed since the apply";

struct DataSourcePlan {
  // One of the texts above, or "left: " and another reason.
  std::string status;
  // When restored: each column to write, by name, and its value; empty
  // when nothing is written.
  std::vector<std::pair<std::string, std::optional<std::string>>> putBack;
  // When restored: the backed-up row as the backup writes it, the columns'
  // names and which of them the read-back after the write compares.
  std::vector<std::string> backup;
  std::vector<std::string> names;
  std::vector<bool> compared;
  // How the set's data-source backup spells NULL, and so how the row's
  // texts are compared with it.
  NullSpelling spelling = NullSpelling::sharedWithText;
};

// Decides what becomes of the row; with `lock` it locks the row until the
// transaction ends. Fails only with the server's or the set file's error.
[[nodiscard]] Result<DataSourcePlan> planDataSource(const Deadline& deadline, Connection& connection,
                                                    BackupSetFiles& files, bool lock,
                                                    const TimeZone& zone);

// Writes a plan that restores the row, then reads the row back: it must read
// as its backup in every column but generated ones, or the restore fails
// with "verification failed before commit: the data-source row ...".
[[nodiscard]] Status restoreDataSource(const Deadline& deadline, Connection& connection,
                                       const DataSourcePlan& plan);
