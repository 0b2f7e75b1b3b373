#pragma once
// Gzip CSV copies of every existing row the apply may change, written before
// the apply begins so an operator can restore them.

#include <string>
#include <string_view>

#include "db_client.h"
#include "deadline.h"
#include "error.h"

inline constexpr std::string_view finalBackupName = "vehicle_daily_mileage_before.csv.gz";
inline constexpr std::string_view candidateBackupName = "vehicle_daily_mileage_source_before.csv.gz";

// Every column of the final rows of the staged keys.
extern const std::string_view finalBackupQuery;
// Every column of the candidate rows of the staged keys.
extern const std::string_view candidateBackupQuery;

// Runs `query` (no parameters) and writes its columns and rows to
// `outputPath` as one gzip member of CSV text, created with mode 0600 or
// truncated. A symbolic link in the file's place is refused. Rows stream
// from the server to the file; the file is synced before success.
[[nodiscard]] Status backupQuery(const Deadline& deadline, Connection& connection,
                                 const std::string& outputPath, std::string_view query);
