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

struct SetRestoreOutcome {
  std::int64_t pairs = 0;               // the apply's staged pairs
  std::int64_t finalPutBack = 0;        // backed-up final rows, put back
  std::int64_t finalDeleted = 0;        // final rows the apply created, deleted
  std::int64_t candidatePutBack = 0;    // the import's backed-up candidate rows, put back
  std::int64_t candidateDeleted = 0;    // the import's candidate rows the apply created, deleted
  std::int64_t candidateReselected = 0; // other sources' rows the apply deselected
  std::int64_t verifiedFinal = 0;       // apply only: read back equal to the backup
  std::int64_t verifiedCandidate = 0;
  std::string dataSource;               // what becomes of the data-source row
};

// Fails, with nothing changed, with the first refusal of the checks
// (set_checks.h), a header that is not its table's columns, a failed
// read-back ("verification failed before commit: ..."), or the database's
// or a file's error.
[[nodiscard]] Result<SetRestoreOutcome> restoreSet(const Deadline& deadline, Connection& connection,
                                                   BackupSetFiles& files, bool apply, const TimeZone& zone);
