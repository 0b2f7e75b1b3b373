#pragma once
// The restore of one apply from backups without a manifest, found by its
// stamp (stamp_apply_identity.h): one READ COMMITTED transaction that checks, with
// locking reads, that the apply's pairs still hold exactly what the apply
// left, puts back the columns the apply assigned on the rows that existed
// before it, deletes the rows it created, reads the restored rows back and
// compares them with the backups, and commits only then. A dry run makes
// the same reads and checks without locks and writes nothing.
//
// The pairs go in batches in the order of the backups (vin, stat_date), so
// memory holds one batch, whatever the number of rows.

#include <cstdint>
#include <string>

#include "stamp_apply_identity.h"
#include "db/batch_insert.h"
#include "db/db_client.h"
#include "platform/error.h"
#include "platform/time_zone.h"
#include "restore_report.h"
#include "backupset/backup_reader.h"

struct StampRestoreSettings {
  bool apply = false;      // false: check and count only
  std::string appliedAt;   // the operator's choice of apply; empty: none
};

struct StampRestoreOutcome {
  StampApplyIdentity identity;
  // pairs: the apply's, as identity counts them. finalPutBack: the apply's
  // four columns put back on final rows that existed before it;
  // candidatePutBack: the twelve columns on the import's candidate rows
  // that did; the rows the apply created, deleted; other sources' rows it
  // deselected, is_selected put back.
  RestoreCounts counts;
};

// The statements over the apply's pairs. A batch of the apply's final rows
// in key order (binds z9SourceID and the stamp, and with `after` the last
// pair's VIN twice and date); the candidate rows of `pairs` pairs, and the
// final and candidate rows read back after the writes (each binds a VIN and
// a date per pair); whether a pair carries the apply's stamp (binds VIN,
// date, z9SourceID, the stamp). `lock` ends a read with FOR UPDATE. The
// heads of the chunked writes are followed by one tuple per row and ")":
// deleting created final rows (binds z9SourceID and the stamp first) and
// candidate rows, and putting back a selection (binds the flag first).
[[nodiscard]] std::string stampFinalBatchSql(bool after, bool lock);
[[nodiscard]] std::string stampCandidatesSql(std::size_t pairs, bool lock);
[[nodiscard]] const std::string& stampPairOfStampSql();
[[nodiscard]] const std::string& stampDeleteFinalsHead();
[[nodiscard]] const std::string& stampDeleteCandidatesHead();
[[nodiscard]] const std::string& stampReselectHead();
[[nodiscard]] std::string stampVerifyFinalsSql(std::size_t pairs);
[[nodiscard]] std::string stampVerifyCandidatesSql(std::size_t pairs);
// The upserts that put back, on the final and on the candidate rows that
// existed before the apply, every column the apply assigned.
[[nodiscard]] const MultiRowStatement& stampFinalPutBack();
[[nodiscard]] const MultiRowStatement& stampCandidatePutBack();

// Restores (or, in a dry run, checks) the apply whose backups are `finals`
// and `candidates`. Fails, with nothing changed, when a backup's header is
// not the table's columns, when the apply cannot be identified (see
// identifyApply), when a pair of the apply no longer holds what the apply
// left (naming the first row that differs), when a value to put back cannot
// be known exactly (naming the row and column), when the restored rows do
// not read back as the backups say ("verification failed before commit:
// ..."), or with the database's or the files' error.
[[nodiscard]] Result<StampRestoreOutcome> restoreStampedApply(const Deadline& deadline, Connection& connection,
                                                  BackupFile& finals, BackupFile& candidates,
                                                  const StampRestoreSettings& settings,
                                                  const TimeZone& zone);
