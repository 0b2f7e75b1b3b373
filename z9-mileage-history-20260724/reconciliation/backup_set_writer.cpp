#include "reconciliation/backup_set_writer.h"

#include <string_view>
#include <utility>

#include "platform/random_id.h"
#include "platform/tool_version.h"
#include "reconciliation/backup_manifest.h"
#include "reconciliation/backup_set.h"
#include "reconciliation/backup_writer.h"
#include "reconciliation/earlier_backup_set.h"

namespace {

constexpr std::string_view manifestStep = "write backup manifest";

// The set's data files, each with the query that fills it and the prefix
// of its errors.
struct FileStep {
  const BackupSetFile& file;
  std::string_view query;
  std::string_view step;
};
const FileStep fileSteps[] = {
    {finalBackupFile, finalBackupQuery, "backup final rows"},
    {candidateBackupFile, candidateBackupQuery, "backup candidate rows"},
    {dataSourceBackupFile, dataSourceBackupQuery, "backup data source row"},
    {stagedRowsFile, stagedRowsQuery, "backup staged rows"},
};

// One file of the set: the query's rows written as `file.name`, keeping the
// permission bits of the earlier set's file it replaces.
Status backUpFile(const Deadline& deadline, Connection& connection, const Directory& directory,
                  const EarlierBackupSet& earlier, const BackupSetFile& file, std::string_view query,
                  std::string_view step, BackupManifest& manifest) {
  auto facts = backupQuery(deadline, connection, directory, file.name, query, earlier.modeOf(file.name));
  if (!facts) return failure(wrapError(step, facts.error()));
  manifest.files.push_back(ManifestFile{.role = std::string(file.role),
                                        .name = std::string(file.name),
                                        .rows = facts->rows,
                                        .sha256 = std::move(facts->sha256)});
  return {};
}

}  // namespace

Status writeBackupSet(const Deadline& deadline, Connection& connection, const BackupDirectory& backups,
                      const std::string& startedAt) {
  const Directory& directory = backups.directory();
  auto earlier = moveEarlierBackupSetAside(directory);
  if (!earlier) return failure(earlier.error());

  BackupManifest manifest;
  for (const auto& [file, query, step] : fileSteps) {
    if (auto saved = backUpFile(deadline, connection, directory, *earlier, file, query, step, manifest);
        !saved) {
      return saved;
    }
  }

  auto applyId = randomId128();
  if (!applyId) return failure(wrapError(manifestStep, applyId.error()));
  auto server = readManifestServer(deadline, connection);
  if (!server) return failure(wrapError(manifestStep, server.error()));
  manifest.toolVersion = std::string(toolVersion);
  manifest.applyId = std::move(*applyId);
  manifest.server = std::move(*server);
  manifest.startedAt = startedAt;
  if (auto written = writeManifest(directory, manifest, earlier->modeOf(manifestName)); !written) {
    return failure(wrapError(manifestStep, written.error()));
  }
  return {};
}


Status prepareBackupSet(const Deadline& deadline, Connection& connection) {
  for (const auto& [file, query, step] : fileSteps) {
    if (auto prepared = connection.prepare(deadline, query); !prepared) {
      return failure(wrapError(step, prepared.error()));
    }
  }
  if (auto prepared = connection.prepare(deadline, manifestServerQuery); !prepared) {
    return failure(wrapError(manifestStep, prepared.error()));
  }
  return {};
}
