#pragma once
// The importer's backup step: the apply's whole backup set, written before
// the apply begins.

#include <string>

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
// system's error alone. `startedAt` is the run's start as the report gives it.
[[nodiscard]] Status writeBackupSet(const Deadline& deadline, Connection& connection,
                                    const BackupDirectory& backups, const std::string& startedAt);

// Has the server prepare, without running them, the statements
// writeBackupSet runs, so that a missing table, column or right shows
// before any row is staged. Fails with the error the statement would have
// failed with, under the same prefix.
[[nodiscard]] Status prepareBackupSet(const Deadline& deadline, Connection& connection);
