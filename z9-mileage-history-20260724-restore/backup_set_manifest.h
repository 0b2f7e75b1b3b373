#pragma once
// The manifest of a backup set, as the restore reads it: which apply the
// set belongs to, the database and server it was written from, and for
// each file of the set its name, data rows and SHA-256. The importer writes
// it last, after every file it describes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

// The files of a set, in the manifest's order.
enum class SetRole { finalBefore, candidateBefore, dataSourceBefore, stagedRows };
inline constexpr std::size_t setRoleCount = 4;

struct SetFile {
  SetRole role = SetRole::finalBefore;
  std::string name;       // a plain file name in the set's directory
  std::int64_t rows = 0;  // data records, the header not counted
  std::string sha256;     // 64 lowercase hexadecimal digits of the file's bytes
};

struct SetServer {
  std::string hostname;
  std::int64_t port = 0;
  std::string version;
};

struct BackupSetManifest {
  std::int64_t formatVersion = 0;
  std::string toolVersion;
  std::string applyId;   // 32 lowercase hexadecimal digits
  std::string database;  // DATABASE() of the apply's connection
  SetServer server;      // as the apply's connection saw it; shown, not enforced
  std::string startedAt; // the apply run's start, as its report gives it
  std::array<SetFile, setRoleCount> files;  // indexed by SetRole

  [[nodiscard]] const SetFile& file(SetRole role) const {
    return files[static_cast<std::size_t>(role)];
  }
};

// Each role's name in the manifest and its file, as backup_set.h gives them.
[[nodiscard]] std::string_view roleName(SetRole role);      // "final_before"
[[nodiscard]] std::string_view roleFileName(SetRole role);  // "vehicle_daily_mileage_before.csv.gz"

// Reads a manifest's text. Fails, with the reason alone, when the text is
// no JSON, when its format or format_version is not one this program reads,
// or when a member is missing or malformed: "format_version 2 is not one
// this restore reads (1)", "files: no file of role \"staged_rows\"", "apply_id
// \"x\" is not 32 lowercase hexadecimal digits", "JSON at byte 12: ...".
// Members it does not know are ignored. Each role must appear once, under
// the name the importer gives its file.
[[nodiscard]] Result<BackupSetManifest> parseBackupSetManifest(std::string_view text);
