#pragma once
// The writes of a restore from a backup set, one statement each over all
// pairs, and the read-back that must find the pairs as the backups hold
// them before the transaction commits:
//
// - final rows that were backed up: the columns the apply assigned, and
//   those the server sets on update, from the backup;
// - final rows of the pairs that were not: deleted (the apply created them);
// - the import's candidate rows that were backed up: its twelve columns, and
//   those set on update, from the backup;
// - the import's candidate rows that were not: deleted;
// - other sources' rows the apply deselected: is_selected, and the columns
//   set on update, from the backup.

#include <cstdint>
#include <string>
#include <string_view>

#include "set_files.h"
#include "db/db_client.h"
#include "platform/error.h"
#include "set_checks.h"
#include "set_tables.h"

// The writes' statements; `set` is the SET list ("m.a = b.a, ...") of the
// columns put back from the backup's temporary table b.
[[nodiscard]] std::string putBackFinalsSql(std::string_view set);
[[nodiscard]] std::string deleteCreatedFinalsSql();
[[nodiscard]] std::string putBackCandidatesSql(std::string_view set);
[[nodiscard]] std::string deleteCreatedCandidatesSql();
[[nodiscard]] std::string putBackSelectionSql(std::string_view set);

struct WriteCounts {
  std::int64_t finalDeleted = 0;
  std::int64_t candidateDeleted = 0;
};

// Sends the writes. Fails with the server's error, prefixed with the
// write's name, or with "verification failed before commit: deleting ...
// affected N rows, expected M".
[[nodiscard]] Result<WriteCounts> writeBack(const Deadline& deadline, Connection& connection,
                                            const RestoreTable& final, const RestoreTable& candidate,
                                            const LoadedSet& loaded, const PairCounts& counts);

struct VerifiedCounts {
  std::int64_t finalRows = 0;
  std::int64_t candidateRows = 0;
};

// Reads the backed-up rows back: each must be there, equal to its backup
// in every column but generated ones. Fails with "verification failed
// before commit: ...".
[[nodiscard]] Result<VerifiedCounts> verifyWrites(const Deadline& deadline, Connection& connection,
                                                  BackupSetFiles& files, const RestoreTable& final,
                                                  const RestoreTable& candidate);
