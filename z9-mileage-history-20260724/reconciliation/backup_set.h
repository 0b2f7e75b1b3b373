#pragma once
// The files of one apply's backup set, as an operator finds them in the
// backup directory: the rows the apply may change, as they stood before it,
// what the apply was going to write, and the manifest that ties them
// together. The importer writes them; the restore reads them.

#include <array>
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

// A data file of the set and its role, the key by which the manifest lists it.
struct BackupSetFile {
  std::string_view role;
  std::string_view name;
};

inline constexpr BackupSetFile finalBackupFile{"final_before", finalBackupName};
inline constexpr BackupSetFile candidateBackupFile{"candidate_before", candidateBackupName};
inline constexpr BackupSetFile dataSourceBackupFile{"data_source_before", dataSourceBackupName};
inline constexpr BackupSetFile stagedRowsFile{"staged_rows", stagedRowsName};

// The data files in the order the importer writes them and the manifest
// lists them.
inline constexpr std::array<BackupSetFile, 4> backupSetDataFiles{
    finalBackupFile, candidateBackupFile, dataSourceBackupFile, stagedRowsFile};

// Every name of a set, the manifest last: what a later apply moves aside.
inline constexpr std::array<std::string_view, 5> backupSetNames{
    finalBackupName, candidateBackupName, dataSourceBackupName, stagedRowsName, manifestName};
