#pragma once
// The manifest of a backup set: which apply the files belong to, where it
// ran, and what each file holds, so that a restore can tell a complete set
// of one apply from damaged, cut or mixed files. The importer writes it
// last, after every file it describes; its writer and its reader stand side
// by side here, so the two cannot drift apart.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "db/db_client.h"
#include "db/deadline.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "facts/import_constants.h"
#include "backupset/backup_set.h"

// One data file as the manifest describes it; its role and name are the
// ones backupSetFiles gives its place.
struct ManifestFile {
  std::int64_t rows = 0;  // data records, the header not counted
  std::string sha256;     // 64 lowercase hexadecimal digits of the file's bytes

  bool operator==(const ManifestFile&) const = default;
};

// The server as the apply's connection saw it; shown to the operator, not
// enforced, except the database.
struct ManifestServer {
  std::string database;  // DATABASE() of the connection
  std::string hostname;
  std::int64_t port = 0;
  std::string version;

  bool operator==(const ManifestServer&) const = default;
};

// Every member of the document but its format and version, which are
// backup_set.h's constants: the writer writes them, the reader refuses any
// other.
struct BackupManifest {
  // The version the document was read as; the writer writes
  // manifestFormatVersion whatever this holds.
  int formatVersion = manifestFormatVersion;
  std::string toolVersion;
  std::string applyId;  // 32 lowercase hexadecimal digits, random
  ManifestServer server;
  std::string startedAt;  // the apply run's start, as its report gives it
  // The collation the apply's stage compared its texts under; a format 1
  // set, which does not name it, staged under the import's default.
  std::string stagedCollation = std::string(z9::defaultStageCollation);
  std::array<ManifestFile, backupSetRoleCount> files;  // indexed by SetRole

  [[nodiscard]] const ManifestFile& file(SetRole role) const { return files[static_cast<std::size_t>(role)]; }
  [[nodiscard]] ManifestFile& file(SetRole role) { return files[static_cast<std::size_t>(role)]; }

  bool operator==(const BackupManifest&) const = default;
};

// What readManifestServer runs.
extern const std::string_view manifestServerQuery;

// Reads the database and the server's name, port and version over the
// apply's connection.
[[nodiscard]] Result<ManifestServer> readManifestServer(const Deadline& deadline, Connection& connection);

class JsonWriter;

// The members "database" and "server" (hostname, port, version), as the
// manifest writes them and the restore's report shows a set's and a
// connection's beside each other.
void writeDatabaseAndServer(JsonWriter& json, const ManifestServer& server);

// The JSON document, ending in one line feed: the files in the order of
// backupSetFiles, each under its role and name.
[[nodiscard]] std::string encodeManifest(const BackupManifest& manifest);

// Reads a manifest's text, of format_version 1 or 2 (1 names no
// staged_collation: it reads as z9::defaultStageCollation). Fails, with the
// reason alone, when the text is
// no JSON, when its format or format_version is not one this program reads,
// or when a member is missing or malformed: "format_version 3 is not one
// this restore reads (1 to 2)", "files: no file of role \"staged_rows\"", "apply_id
// \"x\" is not 32 lowercase hexadecimal digits", "JSON at byte 12: ...".
// Members it does not know are ignored. Each role must appear once, in any
// order, under the name backupSetFiles gives its file.
[[nodiscard]] Result<BackupManifest> parseManifest(std::string_view text);

// Writes the document as manifestName in `directory`, mode 0600 (or exactly
// `keptMode`), and syncs it. Fails with the file's error.
[[nodiscard]] Status writeManifest(const Directory& directory, const BackupManifest& manifest,
                                   std::optional<mode_t> keptMode);
