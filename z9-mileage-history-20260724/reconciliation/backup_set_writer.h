#pragma once
// The importer's backup step: the apply's whole backup set, written before
// the apply begins.

#include <cstdint>
#include <string>
#include <string_view>

#include "db/db_client.h"
#include "db/deadline.h"
#include "platform/error.h"
#include "backupset/backup_directory.h"

// Writes the apply's backup set: the two backups of every row the apply may
// change, then the data-source row and the staged rows, then the manifest
// that names the apply and what each file holds. An earlier set in the
// directory moves aside first, whole.
// Each file is synced; the directory is the caller's to sync. Errors carry
// the step's prefix: "backup final rows: ", "backup candidate rows: ",
// "backup data source row: ", "backup staged rows: " or
// "write backup manifest: "; moving the earlier set fails with the file
// system's error alone. `startedAt` is the run's start as the report gives it;
// `stagedCollation` the collation the stage compared VINs under, which the
// restore stages its pairs under.
// On a terminal each file is a part of the backups step, with its total
// where `totals` knows it.
// The rows two of the files will hold, known before they are written (from
// the inspection and the stage), for the status line's totals.
struct BackupRowTotals {
  std::int64_t finalRows = -1;   // the final rows of the staged keys
  std::int64_t stagedRows = -1;  // the stage's rows
};

[[nodiscard]] Status writeBackupSet(const Deadline& deadline, Connection& connection,
                                    const BackupDirectory& backups, const std::string& startedAt,
                                    std::string_view stagedCollation, const BackupRowTotals& totals);

// Has the server prepare, without running them, the statements
// writeBackupSet runs, so that a missing table, column or right shows
// before any row is staged. Fails with the error the statement would have
// failed with, under the same prefix.
[[nodiscard]] Status prepareBackupSet(const Deadline& deadline, Connection& connection);
