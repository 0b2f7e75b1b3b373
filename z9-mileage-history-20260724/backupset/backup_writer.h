#pragma once
// The writer of the backups: gzip CSV copies of every existing row the
// apply may change, written before the apply begins so an operator can
// restore them. backup_reader.h reads them back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "db/db_client.h"
#include "db/deadline.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "backupset/backup_set.h"
#include "facts/apply_writes.h"

// The three backups of rows are locking reads: run inside the apply's
// transaction they hold every row they return until it ends, so the apply
// changes the rows as the files hold them. The server finds the rows from
// the stage through the tables' keys, so that only they are locked.

// Every column of the final rows of the staged keys.
inline const std::string finalBackupQuery = applyWrites::statementText(
    "SELECT m.* FROM {finalTable} m "
    "JOIN {stage} s ON s.vin = m.vin AND s.stat_date = m.stat_date "
    "WHERE m.protocol = {protocol} "
    "ORDER BY m.vin, m.stat_date FOR UPDATE");
// Every column of the candidate rows of the staged keys.
inline const std::string candidateBackupQuery = applyWrites::statementText(
    "SELECT c.* FROM {candidateTable} c "
    "JOIN {stage} s ON s.vin = c.vin AND s.stat_date = c.stat_date "
    "WHERE c.protocol = {protocol} "
    "ORDER BY c.vin, c.stat_date, c.source_key FOR UPDATE");
// Every column of the import's data-source row, which the apply rewrites.
inline const std::string dataSourceBackupQuery =
    applyWrites::statementText("SELECT d.* FROM {dataSourceTable} d WHERE d.id = {sourceId} FOR UPDATE");
// The staged pairs and their mileage: what the apply writes.
inline const std::string stagedRowsQuery = applyWrites::statementText(
    "SELECT s.vin, s.stat_date, s.daily_mileage_km FROM {stage} s "
    "ORDER BY s.vin, s.stat_date");

// What the manifest says of a written file.
struct BackupFileFacts {
  std::int64_t rows = 0;  // records after the header
  std::string sha256;     // of the file's bytes, 64 lowercase hex digits
};

// Runs `query` (no parameters) and writes its columns and rows to the file
// `fileName` in `directory` as one gzip member of CSV text, created with
// mode 0600 or truncated. With `keptMode` the file's permission bits are set
// to exactly those: the bits of the file of an earlier set that it replaces.
// A symbolic link in the file's place is refused.
// Errors name the file as the directory's path joined with `fileName`. Rows
// stream from the server to the file; the file is synced before success.
//
// The first record holds the column names as the connection gives them
// ("alias.name" under columnsWithAlias); each row follows as one record of
// the texts backup_values.h defines, NULL spelt as backup_set.h gives the
// file of that name in the current format. The connection must read time values,
// as every connection opened from a normalized DSN does.
//
// Failures pass up unchanged. When the query fails, no file is created or
// changed. After the file is opened, a failure leaves it in place, unsynced:
// the buffered text is still flushed and the gzip member closed, so a failure
// while reading rows normally leaves a complete member holding the records
// written so far. The file is closed before the result, on every way out.
[[nodiscard]] Result<BackupFileFacts> backupQuery(const Deadline& deadline, Connection& connection,
                                                  const Directory& directory, std::string_view fileName,
                                                  std::string_view query,
                                                  std::optional<mode_t> keptMode = std::nullopt);
