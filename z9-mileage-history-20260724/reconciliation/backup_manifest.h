#pragma once
// The manifest of a backup set: which apply the files belong to, where it
// ran, and what each file holds, so that a restore can tell a complete set
// of one apply from damaged, cut or mixed files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "db/db_client.h"
#include "db/deadline.h"
#include "platform/error.h"
#include "platform/paths.h"

struct ManifestFile {
  std::string role;
  std::string name;
  std::int64_t rows = 0;
  std::string sha256;
};

// The server as the apply's connection saw it; shown to the operator, not
// enforced, except the database.
struct ManifestServer {
  std::string database;
  std::string hostname;
  std::int64_t port = 0;
  std::string version;
};

struct BackupManifest {
  std::string toolVersion;
  std::string applyId;  // 32 hex digits, random
  ManifestServer server;
  std::string startedAt;  // the run's, as the report gives it
  std::vector<ManifestFile> files;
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
void writeDatabaseAndServer(JsonWriter& json, std::string_view database, std::string_view hostname,
                            std::int64_t port, std::string_view version);

// The JSON document, ending in one line feed.
[[nodiscard]] std::string encodeManifest(const BackupManifest& manifest);

// Writes the document as manifestName in `directory`, mode 0600 (or exactly
// `keptMode`), and syncs it. Fails with the file's error.
[[nodiscard]] Status writeManifest(const Directory& directory, const BackupManifest& manifest,
                                   std::optional<mode_t> keptMode);
