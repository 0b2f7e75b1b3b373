/*
 * Writes one apply's backup set in a fixed order: the earlier set is moved aside, each data file
 * is written from its query, and the manifest goes last. A file's row count and hash enter the
 * manifest only once that file has succeeded, so the manifest describes finished files. fileStep
 * ties a role to its query and error prefix for both the writing and the preparing pass, which
 * keeps the two on the same statements. The first failure ends either pass.
 */
#include "reconciliation/backup_set_writer.h"

#include <string_view>
#include <utility>

#include "platform/random_id.h"
#include "platform/tool_version.h"
#include "backupset/backup_manifest.h"
#include "backupset/backup_set.h"
#include "backupset/backup_writer.h"
#include "backupset/earlier_backup_set.h"
#include "status/progress.h"

namespace {

constexpr std::string_view manifestStep = "write backup manifest";

// What fills the file of each role, and the prefix of its errors.
struct FileStep {
  std::string_view query;
  std::string_view step;
  std::string_view part;  // what the status line calls the file
};
FileStep fileStep(SetRole role) {
  switch (role) {
    case SetRole::finalBefore: return {finalBackupQuery, "backup final rows", "final rows"};
    case SetRole::candidateBefore: return {candidateBackupQuery, "backup candidate rows", "candidate rows"};
    case SetRole::dataSourceBefore: return {dataSourceBackupQuery, "backup data source row", "data source row"};
    case SetRole::stagedRows: return {stagedRowsQuery, "backup staged rows", "staged rows"};
  }
  // The switch covers four roles, and a value outside them is undefined behaviour here: a new
  // SetRole needs its case above.
  std::unreachable();
}

// One file of the set: its query's rows written as `file.name`, keeping the
// permission bits of the earlier set's file it replaces.
Status backUpFile(const Deadline& deadline, Connection& connection, const Directory& directory,
                  const EarlierBackupSet& earlier, const BackupSetFile& file, const BackupRowTotals& totals,
                  BackupManifest& manifest) {
  const auto [query, step, part] = fileStep(file.role);
  // Only two roles have a total known beforehand; -1 stands for unknown, as in the defaults of
  // BackupRowTotals.
  const std::int64_t total = file.role == SetRole::finalBefore ? totals.finalRows
                             : file.role == SetRole::stagedRows ? totals.stagedRows
                                                                 : -1;
  progressStepPart(ProgressStep::backups, part, total);
  auto facts = backupQuery(deadline, connection, directory, file.name, query, earlier.modeOf(file.name));
  if (!facts) return failure(wrapError(step, facts.error()));
  manifest.file(file.role) = ManifestFile{.rows = facts->rows, .sha256 = std::move(facts->sha256)};
  return {};
}

}  // namespace

Status writeBackupSet(const Deadline& deadline, Connection& connection, const BackupDirectory& backups,
                      const std::string& startedAt, std::string_view stagedCollation,
                      const BackupRowTotals& totals) {
  const Directory& directory = backups.directory();
  // This must come before the first file is written, since the new files take the names of the
  // earlier ones; the result also gives the old files' permission bits through modeOf.
  auto earlier = moveEarlierBackupSetAside(directory);
  if (!earlier) return failure(earlier.error());

  BackupManifest manifest;
  for (const BackupSetFile& file : backupSetFiles) {
    if (auto saved = backUpFile(deadline, connection, directory, *earlier, file, totals, manifest); !saved) return saved;
  }

  auto applyId = randomId128();
  if (!applyId) return failure(wrapError(manifestStep, applyId.error()));
  auto server = readManifestServer(deadline, connection);
  if (!server) return failure(wrapError(manifestStep, server.error()));
  manifest.toolVersion = std::string(toolVersion);
  manifest.applyId = std::move(*applyId);
  manifest.server = std::move(*server);
  manifest.startedAt = startedAt;
  manifest.stagedCollation = std::string(stagedCollation);
  // Reached only when the loop over the data files has succeeded, so a run that fails on one of
  // them writes no manifest.
  if (auto written = writeManifest(directory, manifest, earlier->modeOf(manifestName)); !written) {
    return failure(wrapError(manifestStep, written.error()));
  }
  return {};
}

Status prepareBackupSet(const Deadline& deadline, Connection& connection) {
  for (const BackupSetFile& file : backupSetFiles) {
    const auto [query, step, part] = fileStep(file.role);
    if (auto prepared = connection.prepare(deadline, query); !prepared) {
      return failure(wrapError(step, prepared.error()));
    }
  }
  // The manifest's server query is prepared too, because a failure there would otherwise show only
  // after the data files were written.
  if (auto prepared = connection.prepare(deadline, manifestServerQuery); !prepared) {
    return failure(wrapError(manifestStep, prepared.error()));
  }
  return {};
}
