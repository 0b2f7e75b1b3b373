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
//
// The first record holds the column names as the connection gives them
// ("alias.name" under columnsWithAlias); each row follows as one record of
// the texts backup_values.h defines. The connection must read time values,
// as every connection opened from a normalized DSN does.
//
// Failures pass up unchanged. When the query fails, no file is created or
// changed. After the file is opened, a failure leaves it in place, unsynced:
// the buffered text is still flushed and the gzip member closed, so a failure
// while reading rows normally leaves a complete member holding the records
// written so far. The file is closed before the result, on every way out.
[[nodiscard]] Status backupQuery(const Deadline& deadline, Connection& connection,
                                 const std::string& outputPath, std::string_view query);
