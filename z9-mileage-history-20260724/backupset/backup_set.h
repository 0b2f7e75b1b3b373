#pragma once
// The files of one apply's backup set, as an operator finds them in the
// backup directory: the rows the apply may change, as they stood before it,
// what the apply was going to write, and the manifest that ties them
// together. The importer writes them; the restore reads them.

#include <array>
#include <cstddef>
#include <string_view>

inline constexpr std::string_view finalBackupName = "vehicle_daily_mileage_before.csv.gz";
inline constexpr std::string_view candidateBackupName = "vehicle_daily_mileage_source_before.csv.gz";
inline constexpr std::string_view dataSourceBackupName = "vehicle_data_source_before.csv.gz";
inline constexpr std::string_view stagedRowsName = "import_staged_rows.csv.gz";
inline constexpr std::string_view manifestName = "backup_manifest.json";

// The document's own name and version, the first members of the manifest;
// a reader refuses versions it does not know.
inline constexpr std::string_view manifestFormat = "z9-mileage-history-20260724 backup set";
inline constexpr int manifestFormatVersion = 1;

// The data files of a set, in the order of backupSetFiles.
enum class SetRole { finalBefore, candidateBefore, dataSourceBefore, stagedRows };
inline constexpr std::size_t backupSetRoleCount = 4;

// A data file of the set: its role, the key by which the manifest lists it,
// and its plain name in the set's directory.
struct BackupSetFile {
  SetRole role;
  std::string_view roleName;
  std::string_view name;
};

// The data files in the order the importer writes them and the manifest
// lists them, indexed by SetRole.
inline constexpr std::array<BackupSetFile, backupSetRoleCount> backupSetFiles{{
    {SetRole::finalBefore, "final_before", finalBackupName},
    {SetRole::candidateBefore, "candidate_before", candidateBackupName},
    {SetRole::dataSourceBefore, "data_source_before", dataSourceBackupName},
    {SetRole::stagedRows, "staged_rows", stagedRowsName},
}};

static_assert([] {
  for (std::size_t at = 0; at < backupSetFiles.size(); ++at) {
    if (backupSetFiles[at].role != static_cast<SetRole>(at)) return false;
  }
  return true;
}(), "backupSetFiles is indexed by SetRole");

[[nodiscard]] constexpr const BackupSetFile& backupSetFile(SetRole role) {
  return backupSetFiles[static_cast<std::size_t>(role)];
}

// Every name of a set, the manifest last: what a later apply moves aside.
inline constexpr std::array<std::string_view, backupSetRoleCount + 1> backupSetNames = [] {
  std::array<std::string_view, backupSetRoleCount + 1> names{};
  for (std::size_t at = 0; at < backupSetFiles.size(); ++at) names[at] = backupSetFiles[at].name;
  names.back() = manifestName;
  return names;
}();
