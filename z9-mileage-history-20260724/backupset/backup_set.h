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
// Written after the apply has ended, when the importer knows whether it
// committed (apply_outcome.h); sets of format 1 have none.
inline constexpr std::string_view applyOutcomeName = "apply_outcome.json";

// The document's own name and version, the first members of the manifest;
// a reader refuses versions it does not know.
inline constexpr std::string_view manifestFormat = "z9-mileage-history-20260724 backup set";
// Version 2: the data-source backup keeps NULL apart from every text,
// the apply's outcome is recorded beside the set, and the manifest names the
// collation the apply staged under.
inline constexpr int manifestFormatVersion = 2;
inline constexpr int oldestManifestFormatVersion = 1;

// The data files of a set, in the order of backupSetFiles.
enum class SetRole { finalBefore, candidateBefore, dataSourceBefore, stagedRows };
inline constexpr std::size_t backupSetRoleCount = 4;

// How a file spells NULL beside the texts of its values (backup_values.h).
enum class NullSpelling {
  // NULL is \N, and so is the text \N: the two final-row and candidate-row
  // backups, whose format earlier versions wrote and the restore by stamp
  // reads, and every file of a format 1 set.
  sharedWithText,
  // NULL is \N alone: a value that begins with a backslash has one more
  // put before it.
  apart,
};

// A data file of the set: its role, the key by which the manifest lists it,
// its plain name in the set's directory, and how a set of the current
// format spells its NULLs.
struct BackupSetFile {
  SetRole role;
  std::string_view roleName;
  std::string_view name;
  NullSpelling nullSpelling;
};

// The data files in the order the importer writes them and the manifest
// lists them, indexed by SetRole.
inline constexpr std::array<BackupSetFile, backupSetRoleCount> backupSetFiles{{
    {SetRole::finalBefore, "final_before", finalBackupName, NullSpelling::sharedWithText},
    {SetRole::candidateBefore, "candidate_before", candidateBackupName, NullSpelling::sharedWithText},
    // The data-source row as the schema makes it holds NULL in its text
    // columns; a full undo must put them back.
    {SetRole::dataSourceBefore, "data_source_before", dataSourceBackupName, NullSpelling::apart},
    {SetRole::stagedRows, "staged_rows", stagedRowsName, NullSpelling::sharedWithText},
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

// How the file of `role` in a set of `formatVersion` spells NULL: format 1
// shares \N between NULL and the text everywhere.
[[nodiscard]] constexpr NullSpelling nullSpellingOf(SetRole role, int formatVersion) {
  return formatVersion < 2 ? NullSpelling::sharedWithText : backupSetFile(role).nullSpelling;
}

// Every name of a set, the manifest last: what a later apply moves aside,
// in this order, so that a move cut short leaves the manifest where it was.
inline constexpr std::array<std::string_view, backupSetRoleCount + 2> backupSetNames = [] {
  std::array<std::string_view, backupSetRoleCount + 2> names{};
  for (std::size_t at = 0; at < backupSetFiles.size(); ++at) names[at] = backupSetFiles[at].name;
  names[backupSetRoleCount] = applyOutcomeName;
  names.back() = manifestName;
  return names;
}();
