#pragma once
// The restore by stamp, for backups written without a manifest (-without-manifest):
// which apply a pair of backups belongs to. The apply's final upsert stamps
// every staged pair's final row of the import's protocol with source_id
// z9SourceID and updated_at = NOW(), one value for the whole statement; so the apply's
// pairs are the final rows that carry that stamp. Any pair the backups name
// tells the stamp: its final row must carry the import's source and its
// updated_at is the apply's. Backups that name no pair (the apply created
// every row) leave the choice to the one stamp of the import in the table,
// or to the operator.

#include <cstdint>
#include <string>

#include "db/db_client.h"
#include "platform/error.h"
#include "platform/time_zone.h"
#include "backupset/backup_reader.h"
#include "restore_tables.h"

struct StampApplyIdentity {
  // The apply's updated_at as the server gives it ("YYYY-MM-DD hh:mm:ss").
  std::string appliedAt;
  // The final rows that carry the stamp: one per pair of the apply.
  std::int64_t pairs = 0;
};

// The statements that find the apply's stamp: a pair's final row (binds
// its VIN and date), the import's stamps with their pair counts (binds
// z9SourceID) and the pairs of one stamp (binds z9SourceID and the stamp).
[[nodiscard]] const std::string& stampFinalRowSql();
[[nodiscard]] const std::string& stampImportStampsSql();
[[nodiscard]] const std::string& stampPairCountSql();

// Identifies the apply from the first pair the backups name (the final
// backup's, else the candidate backup's), or, when they name none, from the
// stamps of the import's final rows: exactly one must be there. `chosen`,
// when not empty, is the operator's stamp ("YYYY-MM-DD hh:mm:ss"): it must
// be the one the backups point at, or, when they point at none, one of the
// import's stamps. Counts the pairs with a locking read when `lock` is set.
// Reads the front records of the backups without taking them.
//
// Refusals name the cause: a backed-up pair without a final row of the
// import's protocol or with another source (restored already, or changed since), several
// or no stamps to choose from (listed with their pair counts), a chosen
// stamp that does not fit.
[[nodiscard]] Result<StampApplyIdentity> identifyApply(const Deadline& deadline, Connection& connection,
                                                  BackupFile& finals, BackupFile& candidates,
                                                  const TableShape& finalShape,
                                                  const TableShape& candidateShape,
                                                  const std::string& chosen, bool lock,
                                                  const TimeZone& zone);

// Whether two wall-clock texts of the server name the same instant; false
// when either does not read as one.
[[nodiscard]] bool sameWallClock(std::string_view a, std::string_view b, const TimeZone& zone);
