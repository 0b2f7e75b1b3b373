#pragma once
// The writer of the backups: gzip CSV copies of every existing row the
// apply may change, written before the apply begins so an operator can
// restore them. backup_reader.h reads them back.

#include <string>
#include <string_view>

#include "db/db_client.h"
#include "db/deadline.h"
#include "platform/error.h"
#include "platform/paths.h"

inline constexpr std::string_view finalBackupName = "vehicle_daily_mileage_before.csv.gz";
inline constexpr std::string_view candidateBackupName = "vehicle_daily_mileage_source_before.csv.gz";

// Every column of the final rows of the staged keys.
extern const std::string_view finalBackupQuery;
// Every column of the candidate rows of the staged keys.
extern const std::string_view candidateBackupQuery;

// Runs `query` (no parameters) and writes its columns and rows to the file
// `fileName` in `directory` as one gzip member of CSV text, created with
// mode 0600 or truncated. A symbolic link in the file's place is refused.
// Errors name the file as the directory's path joined with `fileName`. Rows
// stream from the server to the file; the file is synced before success.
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
[[nodiscard]] Status backupQuery(const Deadline& deadline, Connection& connection, const Directory& directory,
                                 std::string_view fileName, std::string_view query);
