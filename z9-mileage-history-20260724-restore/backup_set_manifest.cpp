/*
 * Turns a manifest's JSON text into a BackupSetManifest, or into a failure that names the first
 * member found wrong. Data goes from parseJson through a Members reader for each object, which
 * checks presence and kind, and then through the tests of the single values. The roles table ties
 * the SetRole numbers to the role and file names. Entries of the files array may come in any
 * order, since readFile looks up the role and the entry is stored at that role's index.
 */
#include "backup_set_manifest.h"

#include <fmt/format.h>

#include "platform/json_reader.h"
#include "platform/text_quote.h"
#include "reconciliation/backup_set.h"

namespace {

// Indexed by SetRole.
constexpr std::array<BackupSetFile, setRoleCount> roles = {
    finalBackupFile, candidateBackupFile, dataSourceBackupFile, stagedRowsFile};

// The length is exact and uppercase fails: with digits 2, "0a" passes, while "0A", "0a1" and an
// empty text do not.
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
  // Keeps a reference to the object but owns the path, so the parsed document must outlive this
  // reader.
  Members(const JsonValue& object, std::string path) : object_(object), path_(std::move(path)) {}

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

  Result<std::int64_t> integer(std::string_view name) const {
    auto value = get(name, JsonValue::Kind::number);
    if (!value) return failure(value.error());
    auto number = (*value)->integer();
    // The kind alone does not settle it: 1.5 is a JSON number too, and it is refused here with its
    // text as written.
    if (!number) return failure(fmt::format("{}{} {} is no integer", path_, name, (*value)->text()));
    return *number;
  }

 private:
  const JsonValue& object_;
  std::string path_;  // "" or "files[2]." and the like
};

Result<SetFile> readFile(const JsonValue& value, std::size_t index) {
  const std::string path = fmt::format("files[{}].", index);
  if (value.kind() != JsonValue::Kind::object) {
    return failure(fmt::format("files[{}] is {}, not an object", index, jsonKindName(value.kind())));
  }
  const Members members(value, path);
  auto role = members.text("role");
  if (!role) return failure(role.error());
  SetFile file;
  // The index found in roles doubles as the SetRole number, so the cast below is right only while
  // the table and the enum keep one order. An index equal to roles.size() means that no role
  // matched.
  std::size_t at = 0;
  while (at < roles.size() && roles[at].role != *role) ++at;
  if (at == roles.size()) return failure(fmt::format("{}role {} is not a role of a backup set", path, quoteText(*role)));
  file.role = static_cast<SetRole>(at);
  auto name = members.text("name");
  if (!name) return failure(name.error());
  // The role fixes the name, so a manifest cannot direct the restore to another file: the role of
  // roles[0] with the name of roles[1] is refused.
  if (*name != roles[at].name) {
    return failure(fmt::format("{}name {} is not the file of role {} ({})", path, quoteText(*name),
                               quoteText(*role), roles[at].name));
  }
  file.name = std::move(*name);
  auto rows = members.integer("rows");
  if (!rows) return failure(rows.error());
  // Zero passes: a backup file may hold no data rows.
  if (*rows < 0) return failure(fmt::format("{}rows {} is negative", path, *rows));
  file.rows = *rows;
  auto sha = members.text("sha256");
  if (!sha) return failure(sha.error());
  if (!isLowerHex(*sha, 64)) {
    return failure(fmt::format("{}sha256 {} is not 64 lowercase hexadecimal digits", path, quoteText(*sha)));
  }
  file.sha256 = std::move(*sha);
  return file;
}

}  // namespace

std::string_view roleName(SetRole role) { return roles[static_cast<std::size_t>(role)].role; }

std::string_view roleFileName(SetRole role) { return roles[static_cast<std::size_t>(role)].name; }

Result<BackupSetManifest> parseBackupSetManifest(std::string_view text) {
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
  BackupSetManifest manifest;
  auto version = members.integer("format_version");
  if (!version) return failure(version.error());
  if (*version != manifestFormatVersion) {
    return failure(fmt::format("format_version {} is not one this restore reads ({})", *version,
                               manifestFormatVersion));
  }
  manifest.formatVersion = *version;

  // Pairs each member with the field it fills. The loop reads them in this order, so the first bad
  // one is the one reported.
  const std::array<std::pair<std::string_view, std::string*>, 4> texts = {{
      {"tool_version", &manifest.toolVersion},
      {"apply_id", &manifest.applyId},
      {"database", &manifest.database},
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
  manifest.server = {std::move(*hostname), *port, std::move(*serverVersion)};

  auto files = members.get("files", JsonValue::Kind::array);
  if (!files) return failure(files.error());
  // Repeated roles are refused while reading and absent ones afterwards, so each slot of
  // manifest.files is filled exactly once. Three entries leave one flag false and fail in the last
  // loop; a fifth entry has to repeat a role.
  std::array<bool, setRoleCount> seen{};
  const auto& elements = (*files)->elements();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    auto file = readFile(elements[i], i);
    if (!file) return failure(file.error());
    const auto at = static_cast<std::size_t>(file->role);
    if (seen[at]) return failure(fmt::format("files: role {} appears twice", quoteText(roles[at].role)));
    seen[at] = true;
    manifest.files[at] = std::move(*file);
  }
  for (std::size_t at = 0; at < roles.size(); ++at) {
    if (!seen[at]) return failure(fmt::format("files: no file of role {}", quoteText(roles[at].role)));
  }
  return manifest;
}
