/*
 * Encodes the JSON manifest that describes a backup set, and parses one back, checking each member
 * it reads. Both directions share the table backupSetFiles: encodeManifest walks it to write one
 * entry per role, and parseManifest accepts an entry only when its role and name agree with the
 * table. Members does the lookups and turns a missing or mistyped member into a failure that names
 * its path; parsing stops at the first such failure. readManifestServer fills the server's part
 * from a live connection, and writeManifest puts the encoded text into the directory.
 */
#include "backupset/backup_manifest.h"

#include <algorithm>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/text_quote.h"

namespace {

constexpr mode_t manifestMode = 0600;

// Uppercase digits are refused, so a value has one spelling and can be compared as plain text.
bool isLowerHex(std::string_view text, std::size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Reads the members of one JSON object, naming the path in each refusal.
class Members {
 public:
  Members(const JsonValue& object, std::string path) : object_(object), path_(std::move(path)) {}

  // The pointer in a success is never null, so text and integer dereference it at once. With the
  // path "files[2]." a missing rows member is reported as "files[2].rows is missing".
  Result<const JsonValue*> get(std::string_view name, JsonValue::Kind kind) const {
    const JsonValue* value = object_.find(name);
    if (value == nullptr) return failure(fmt::format("{}{} is missing", path_, name));
    if (value->kind() != kind) {
      return failure(fmt::format("{}{} is {}, not {}", path_, name, jsonKindName(value->kind()),
                                 jsonKindName(kind)));
    }
    return value;
  }

  Result<std::string> text(std::string_view name) const {
    auto value = get(name, JsonValue::Kind::string);
    if (!value) return failure(value.error());
    return (*value)->text();
  }

  // JSON has a single number kind, so a value can pass get and still be refused here for not being
  // an integer.
  Result<std::int64_t> integer(std::string_view name) const {
    auto value = get(name, JsonValue::Kind::number);
    if (!value) return failure(value.error());
    auto number = (*value)->integer();
    if (!number) return failure(fmt::format("{}{} {} is no integer", path_, name, (*value)->text()));
    return *number;
  }

 private:
  // A reference, not a copy: the parsed document must outlive this reader, as it does in readFile
  // and parseManifest.
  const JsonValue& object_;
  std::string path_;  // "" or "files[2]." and the like
};

// One entry of "files", with the role it names.
Result<std::pair<SetRole, ManifestFile>> readFile(const JsonValue& value, std::size_t index) {
  const std::string path = fmt::format("files[{}].", index);
  if (value.kind() != JsonValue::Kind::object) {
    return failure(fmt::format("files[{}] is {}, not an object", index, jsonKindName(value.kind())));
  }
  const Members members(value, path);
  auto role = members.text("role");
  if (!role) return failure(role.error());
  // The role selects the table's row and the name must then equal that row's name, so a manifest
  // can only confirm the fixed file name, not choose another.
  const auto known = std::ranges::find(backupSetFiles, *role, &BackupSetFile::roleName);
  if (known == backupSetFiles.end()) {
    return failure(fmt::format("{}role {} is not a role of a backup set", path, quoteText(*role)));
  }
  auto name = members.text("name");
  if (!name) return failure(name.error());
  if (*name != known->name) {
    return failure(fmt::format("{}name {} is not the file of role {} ({})", path, quoteText(*name),
                               quoteText(*role), known->name));
  }
  ManifestFile file;
  auto rows = members.integer("rows");
  if (!rows) return failure(rows.error());
  // Zero passes, since a backup may hold no rows.
  if (*rows < 0) return failure(fmt::format("{}rows {} is negative", path, *rows));
  file.rows = *rows;
  auto sha = members.text("sha256");
  if (!sha) return failure(sha.error());
  // 64 digits of four bits each make the 256 bits of a SHA-256 digest. Only the form is checked
  // here; nothing is compared with the file's content.
  if (!isLowerHex(*sha, 64)) {
    return failure(fmt::format("{}sha256 {} is not 64 lowercase hexadecimal digits", path, quoteText(*sha)));
  }
  file.sha256 = std::move(*sha);
  return std::pair{known->role, std::move(file)};
}

}  // namespace

// Text, so that a server without a name or a database reads as empty, not
// as an error.
const std::string_view manifestServerQuery =
    "SELECT COALESCE(DATABASE(), ''), COALESCE(@@hostname, ''), @@port, COALESCE(@@version, '')";

// The indexes follow the column order of manifestServerQuery, so a column moved there must be
// moved here as well.
Result<ManifestServer> readManifestServer(const Deadline& deadline, Connection& connection) {
  auto row = connection.queryRow(deadline, manifestServerQuery);
  if (!row) return failure(row.error());
  ManifestServer server;
  server.database = row->value(0).value_or("");
  server.hostname = row->value(1).value_or("");
  auto port = row->int64(2);
  if (!port) return failure(port.error());
  server.port = *port;
  server.version = row->value(3).value_or("");
  return server;
}

// Needs an object already opened by the caller. The database goes in beside "server", not inside
// it, which is where parseManifest looks for it.
void writeDatabaseAndServer(JsonWriter& json, const ManifestServer& server) {
  json.member("database", server.database);
  json.beginObject("server");
  json.member("hostname", server.hostname);
  json.member("port", server.port);
  json.member("version", server.version);
  json.end();
}

std::string encodeManifest(const BackupManifest& manifest) {
  std::string out;
  JsonWriter json(out);
  json.beginObject();
  json.member("format", manifestFormat);
  // The current version is written whatever manifest.formatVersion holds, so a manifest parsed
  // from an older version would be encoded as the current one.
  json.member("format_version", std::int64_t{manifestFormatVersion});
  json.member("tool_version", manifest.toolVersion);
  json.member("apply_id", manifest.applyId);
  writeDatabaseAndServer(json, manifest.server);
  json.member("started_at", manifest.startedAt);
  json.member("staged_collation", manifest.stagedCollation);
  json.beginArray("files");
  for (const BackupSetFile& file : backupSetFiles) {
    const ManifestFile& described = manifest.file(file.role);
    json.beginObject();
    json.member("role", file.roleName);
    json.member("name", file.name);
    json.member("rows", described.rows);
    json.member("sha256", described.sha256);
    json.end();
  }
  // The first end closes the files array, the second the document's object.
  json.end();
  json.end();
  out += '\n';
  return out;
}

Result<BackupManifest> parseManifest(std::string_view text) {
  auto document = parseJson(text);
  if (!document) return failure(document.error());
  if (document->kind() != JsonValue::Kind::object) {
    return failure(fmt::format("the document is {}, not an object", jsonKindName(document->kind())));
  }
  const Members members(*document, "");
  auto format = members.text("format");
  if (!format) return failure(format.error());
  if (*format != manifestFormat) {
    return failure(fmt::format("format {} is not {}", quoteText(*format), quoteText(manifestFormat)));
  }
  BackupManifest manifest;
  auto version = members.integer("format_version");
  if (!version) return failure(version.error());
  // The range is checked on the 64-bit value before the cast to int, so a huge number cannot wrap
  // into an accepted version.
  if (*version < oldestManifestFormatVersion || *version > manifestFormatVersion) {
    return failure(fmt::format("format_version {} is not one this restore reads ({} to {})", *version,
                               oldestManifestFormatVersion, manifestFormatVersion));
  }
  manifest.formatVersion = static_cast<int>(*version);
  // For version 1 the member is not looked up and stagedCollation keeps its initial value. From
  // version 2 on it is required, though an empty string is accepted.
  if (manifest.formatVersion >= 2) {
    auto collation = members.text("staged_collation");
    if (!collation) return failure(collation.error());
    manifest.stagedCollation = std::move(*collation);
  }

  // Pairs each member's name with the field it fills. The pointers lead into the local manifest,
  // so it must not be moved before the loop ends.
  const std::array<std::pair<std::string_view, std::string*>, 4> texts = {{
      {"tool_version", &manifest.toolVersion},
      {"apply_id", &manifest.applyId},
      {"database", &manifest.server.database},
      {"started_at", &manifest.startedAt},
  }};
  for (const auto& [name, target] : texts) {
    auto value = members.text(name);
    if (!value) return failure(value.error());
    *target = std::move(*value);
  }
  if (!isLowerHex(manifest.applyId, 32)) {
    return failure(fmt::format("apply_id {} is not 32 lowercase hexadecimal digits",
                               quoteText(manifest.applyId)));
  }

  auto server = members.get("server", JsonValue::Kind::object);
  if (!server) return failure(server.error());
  const Members serverMembers(**server, "server.");
  auto hostname = serverMembers.text("hostname");
  if (!hostname) return failure(hostname.error());
  auto port = serverMembers.integer("port");
  if (!port) return failure(port.error());
  auto serverVersion = serverMembers.text("version");
  if (!serverVersion) return failure(serverVersion.error());
  manifest.server.hostname = std::move(*hostname);
  manifest.server.port = *port;
  manifest.server.version = std::move(*serverVersion);

  auto files = members.get("files", JsonValue::Kind::array);
  if (!files) return failure(files.error());
  // Indexed by the role's numeric value, so the roles must number from 0 to below
  // backupSetRoleCount.
  std::array<bool, backupSetRoleCount> seen{};
  const auto& elements = (*files)->elements();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    auto file = readFile(elements[i], i);
    if (!file) return failure(file.error());
    auto& [role, described] = *file;
    bool& once = seen[static_cast<std::size_t>(role)];
    // Refused before the assignment below, so a second entry cannot replace the rows and digest of
    // the first.
    if (once) return failure(fmt::format("files: role {} appears twice", quoteText(backupSetFile(role).roleName)));
    once = true;
    manifest.file(role) = std::move(described);
  }
  // Finds the roles that no entry named. An empty files array passes the loop above untouched and
  // fails here on the table's first role.
  for (const BackupSetFile& file : backupSetFiles) {
    if (!seen[static_cast<std::size_t>(file.role)]) {
      return failure(fmt::format("files: no file of role {}", quoteText(file.roleName)));
    }
  }
  return manifest;
}

// Syncs the file's content but not the directory, so making the new name durable is left to the
// caller.
Status writeManifest(const Directory& directory, const BackupManifest& manifest,
                     std::optional<mode_t> keptMode) {
  const std::string text = encodeManifest(manifest);
  auto file = directory.createFile(manifestName, manifestMode);
  if (!file) return failure(file.error());
  // The mode is changed while the file has no text from this call yet, so the manifest is not
  // written under one mode and then switched to another. A failure here returns before the write.
  if (keptMode) {
    if (auto kept = (*file)->changeMode(*keptMode); !kept) return kept;
  }
  if (auto written = (*file)->write(std::span<const char>(text.data(), text.size())); !written) return written;
  if (auto synced = (*file)->sync(); !synced) return synced;
  return (*file)->close();
}
