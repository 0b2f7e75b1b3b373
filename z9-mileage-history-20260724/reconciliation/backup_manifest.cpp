/*
 * Reads the server's identity over the apply's connection, turns a backup set's manifest into one
 * JSON document and writes that document into the set's directory. readManifestServer supplies the
 * server part of a BackupManifest; writeManifest encodes the whole manifest in memory first and
 * only then creates the file. A database or file error ends the work at once and passes up
 * unchanged.
 */
#include "reconciliation/backup_manifest.h"

#include <span>

#include "platform/json_writer.h"
#include "reconciliation/backup_set.h"

namespace {

constexpr mode_t manifestMode = 0600;

}  // namespace

// Text, so that a server without a name or a database reads as empty, not
// as an error.
const std::string_view manifestServerQuery =
    "SELECT COALESCE(DATABASE(), ''), COALESCE(@@hostname, ''), @@port, COALESCE(@@version, '')";

Result<ManifestServer> readManifestServer(const Deadline& deadline, Connection& connection) {
  auto row = connection.queryRow(deadline, manifestServerQuery);
  if (!row) return failure(row.error());
  ManifestServer server;
  server.database = row->value(0).value_or("");
  server.hostname = row->value(1).value_or("");
  // The port has no COALESCE and no fallback: unlike the three texts, a value that does not read
  // as an integer fails the whole read.
  auto port = row->int64(2);
  if (!port) return failure(port.error());
  server.port = *port;
  server.version = row->value(3).value_or("");
  return server;
}

void writeDatabaseAndServer(JsonWriter& json, std::string_view database, std::string_view hostname,
                            std::int64_t port, std::string_view version) {
  json.member("database", database);
  json.beginObject("server");
  json.member("hostname", hostname);
  json.member("port", port);
  json.member("version", version);
  json.end();
}

std::string encodeManifest(const BackupManifest& manifest) {
  std::string out;
  JsonWriter json(out);
  json.beginObject();
  json.member("format", manifestFormat);
  json.member("format_version", std::int64_t{manifestFormatVersion});
  json.member("tool_version", manifest.toolVersion);
  json.member("apply_id", manifest.applyId);
  writeDatabaseAndServer(json, manifest.server.database, manifest.server.hostname, manifest.server.port,
                         manifest.server.version);
  json.member("started_at", manifest.startedAt);
  json.beginArray("files");
  for (const ManifestFile& file : manifest.files) {
    json.beginObject();
    json.member("role", file.role);
    json.member("name", file.name);
    json.member("rows", file.rows);
    json.member("sha256", file.sha256);
    json.end();
  }
  json.end();
  json.end();
  out += '\n';
  return out;
}

Status writeManifest(const Directory& directory, const BackupManifest& manifest,
                     std::optional<mode_t> keptMode) {
  const std::string text = encodeManifest(manifest);
  auto file = directory.createFile(manifestName, manifestMode);
  if (!file) return failure(file.error());
  // The mode is changed before any text goes in, so the content never sits in the new file under
  // other bits than the kept ones.
  if (keptMode) {
    if (auto kept = (*file)->changeMode(*keptMode); !kept) return kept;
  }
  if (auto written = (*file)->write(std::span<const char>(text.data(), text.size())); !written) return written;
  if (auto synced = (*file)->sync(); !synced) return synced;
  // The result of the close is the function's own, so an error that shows only at closing still
  // fails the write.
  return (*file)->close();
}
