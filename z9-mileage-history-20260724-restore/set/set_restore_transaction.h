#pragma once
// The restore of the apply a backup set names: its staged pairs and backups
// loaded into temporary tables, then one READ COMMITTED transaction that
// checks, with locking reads, that every pair holds what the apply wrote and
// the rows around it what the backups hold, writes the backups' values back
// and deletes what the apply created, reads the pairs back and commits only
// when they are exactly as the backups hold them. A dry run makes the same
// reads and checks without locks and writes nothing.

#include <cstdint>
#include <string>

#include "set_files.h"
#include "db/db_client.h"
#include "platform/error.h"
#include "platform/time_zone.h"
#include "restore_report.h"

struct SetRestoreOutcome {
  RestoreCounts counts;    // pairs: the apply's staged pairs
  std::string dataSource;  // what becomes of the data-source row
};

// Fails, with nothing changed, with the first refusal of the checks
// (set_checks.h), a header that is not its table's columns, a failed
// read-back ("verification failed before commit: ..."), or the database's
// or a file's error.
[[nodiscard]] Result<SetRestoreOutcome> restoreSet(const Deadline& deadline, Connection& connection,
                                                   BackupSetFiles& files, bool apply, const TimeZone& zone);
