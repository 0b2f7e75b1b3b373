/*
 * Supplies the backup-set way of restoring to the shared restore run. restoreFromSet builds a
 * SetRestore and hands it to runRestore, which works it through the RestoreMethod interface. open
 * has to succeed before restore or writeApply, since both dereference the opened set, and the
 * counts and the data-source text are filled in only once restore has succeeded.
 */
#include "set_restore.h"

#include <optional>

#include <fmt/format.h>

#include "backupset/backup_manifest.h"
#include "platform/text_quote.h"
#include "restore_run.h"
#include "set_files.h"
#include "set_restore_transaction.h"
#include "status/progress.h"

namespace {

class SetRestore final : public RestoreMethod {
 public:
  SetRestore(const Directory& directory, const TimeZone& zone) : directory_(directory), zone_(zone) {}

  Status open() override {
    progressStep(ProgressStep::setCheck);
    auto files = BackupSetFiles::open(directory_);
    if (!files) return failure(files.error());
    files_.emplace(std::move(*files));
    return {};
  }

  Status restore(const Deadline& deadline, Connection& connection, bool apply) override {
    // Kept in a member because writeApply later reports this server beside the set's.
    auto server = readManifestServer(deadline, connection);
    if (!server) return failure(server.error());
    connection_ = std::move(*server);
    const ManifestServer& setServer = files_->manifest().server;
    // Only the database name decides. A different host or port is not refused here; it shows in
    // the report, where both servers are written.
    if (connection_.database != setServer.database) {
      return failure(fmt::format("the connection's database is {}, the backup set's {}: the set undoes an apply "
                                 "to {} on {}:{}",
                                 quoteText(connection_.database), quoteText(setServer.database),
                                 quoteText(setServer.database), setServer.hostname, setServer.port));
    }
    auto outcome = restoreSet(deadline, connection, *files_, apply, zone_);
    if (!outcome) {
      // Where the set cannot say whether its apply committed, a refusal of
      // the database's rows may be all there is to tell.
      if (files_->manifest().formatVersion >= 2 && !files_->applyOutcome() &&
          outcome.error().kind == ErrorKind::other) {
        return failure(wrapError("the apply's outcome is unknown: its backup set holds no record of it (the importer "
                                 "ended or lost its connection before it learned whether its COMMIT took effect), "
                                 "so the database decides",
                                 outcome.error()));
      }
      return failure(outcome.error());
    }
    outcome_ = std::move(*outcome);
    return {};
  }

  RestoreCounts counts() const override { return outcome_.counts; }

  // The set's apply, database and server beside the connection's, so that
  // a restore pointed at the wrong server is seen in the dry run.
  void writeApply(JsonWriter& json) const override {
    const BackupManifest& set = files_->manifest();
    json.member("apply_id", set.applyId);
    json.beginObject("backup_set");
    writeDatabaseAndServer(json, set.server);
    json.member("started_at", set.startedAt);
    json.member("tool_version", set.toolVersion);
    json.end();
    json.beginObject("connection");
    writeDatabaseAndServer(json, connection_);
    json.end();
  }

  void writeAfterCandidates(JsonWriter& json) const override { json.member("data_source", outcome_.dataSource); }

 private:
  // Borrowed, like the zone: both must outlive this object.
  const Directory& directory_;
  const TimeZone& zone_;
  std::optional<BackupSetFiles> files_;
  ManifestServer connection_;
  SetRestoreOutcome outcome_;
};

}  // namespace

Status restoreFromSet(const RestoreRun& run, const Directory& directory, const ConnectionTarget& target,
                      const TimeZone& zone) {
  // Lives on this frame, so runRestore must be done with it when it returns.
  SetRestore method(directory, zone);
  return runRestore(run, target, method);
}
