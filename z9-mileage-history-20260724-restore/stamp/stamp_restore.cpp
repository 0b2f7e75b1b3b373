/*
 * Adapts the stamp-based transaction to the shared restore run: restoreByStamp builds a
 * StampRestore and hands it to runRestore, which works with it as a RestoreMethod. open() must
 * succeed before restore(), since restore() dereferences the two optionals that open() fills. The
 * outcome kept by restore() is what counts() and writeApply() read, so before a successful
 * restore() they give default values.
 */
#include "stamp_restore.h"

#include <optional>

#include "backupset/backup_reader.h"
#include "backupset/backup_set.h"
#include "restore_run.h"
#include "stamp_restore_transaction.h"
#include "status/progress.h"

namespace {

class StampRestore final : public RestoreMethod {
 public:
  StampRestore(const std::string& appliedAt, const Directory& directory, const TimeZone& zone)
      : appliedAt_(appliedAt), directory_(directory), zone_(zone) {}

  Status open() override {
    auto finals = BackupFile::open("final backup", directory_, finalBackupName);
    if (!finals) return failure(finals.error());
    finals_.emplace(std::move(*finals));
    auto candidates = BackupFile::open("candidate backup", directory_, candidateBackupName);
    if (!candidates) return failure(candidates.error());
    candidates_.emplace(std::move(*candidates));
    return {};
  }

  Status restore(const Deadline& deadline, Connection& connection, bool apply) override {
    const StampRestoreSettings settings{apply, appliedAt_};
    progressStep(ProgressStep::restore);
    auto outcome = restoreStampedApply(deadline, connection, *finals_, *candidates_, settings, zone_);
    if (!outcome) return failure(outcome.error());
    outcome_ = std::move(*outcome);
    return {};
  }

  RestoreCounts counts() const override { return outcome_.counts; }

  void writeApply(JsonWriter& json) const override { json.member("applied_at", outcome_.identity.appliedAt); }

 private:
  // The stamp, directory and zone are held by reference and must outlive the object;
  // restoreByStamp uses it within its own call, where they do.
  const std::string& appliedAt_;
  const Directory& directory_;
  const TimeZone& zone_;
  std::optional<BackupFile> finals_;
  std::optional<BackupFile> candidates_;
  StampRestoreOutcome outcome_;
};

}  // namespace

Status restoreByStamp(const RestoreRun& run, const std::string& appliedAt, const Directory& directory,
                      const ConnectionTarget& target, const TimeZone& zone) {
  StampRestore method(appliedAt, directory, zone);
  return runRestore(run, target, method);
}
