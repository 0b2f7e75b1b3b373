#include "reconciliation/apply_outcome_record.h"

#include "backupset/apply_outcome.h"

Status recordApplyEnd(const BackupDirectory& backups, const Status& applied) {
  if (applied) {
    if (auto recorded = recordApplyOutcome(backups.directory(), ApplyOutcome::committed); !recorded) {
      return failure(wrapError("the apply committed, but recording it in the backup set failed", recorded.error()));
    }
    return {};
  }
  if (applied.error().kind != ErrorKind::commitUnknown) {
    // The run fails with the apply's own error whatever becomes of the
    // record; without one the restore lets the database decide.
    (void)recordApplyOutcome(backups.directory(), ApplyOutcome::notCommitted);
  }
  return applied;
}
