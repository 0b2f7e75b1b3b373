/*
 * Turns the outcome of an apply into a one-object JSON text and back, and moves that text to and
 * from the set's directory. recordApplyOutcome takes the apply id from the manifest, so the
 * manifest must already be in the directory when it runs. readApplyOutcome goes the other way and
 * keeps two cases apart: a file that cannot be read is an error, while a text that does not parse
 * counts as no record.
 */
#include "backupset/apply_outcome.h"

#include <array>
#include <span>

#include <fmt/format.h>
#include <sys/stat.h>

#include "backupset/backup_manifest.h"
#include "backupset/backup_set.h"
#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/text_quote.h"

namespace {

constexpr mode_t recordMode = 0600;
// Far beyond a manifest or a record; a larger file is neither.
constexpr std::size_t textLimit = 1 << 20;
// The encoder and the parser share these two spellings. Changing one would make records already on
// disk read as no record.
constexpr std::string_view committedText = "committed";
constexpr std::string_view notCommittedText = "not_committed";

Result<std::string> readText(const Directory& directory, std::string_view name) {
  auto file = directory.openFile(name, OpenWait::never);
  if (!file) return failure(file.error());
  std::string text;
  std::array<char, 4096> buffer{};
  for (;;) {
    auto n = (*file)->read(buffer);
    if (!n) return failure(n.error());
    if (*n == 0) return text;
    text.append(buffer.data(), *n);
    // Checked after each append, so the text held passes the limit by at most one buffer: 1048576
    // bytes are accepted, 1048577 are refused.
    if (text.size() > textLimit) {
      return failure(fmt::format("read {}: larger than {} bytes", joinPath(directory.path(), name), textLimit));
    }
  }
}

}  // namespace

std::string encodeApplyOutcome(const ApplyOutcomeRecord& record) {
  std::string out;
  JsonWriter json(out);
  json.beginObject();
  json.member("apply_id", record.applyId);
  json.member("outcome", record.outcome == ApplyOutcome::committed ? committedText : notCommittedText);
  json.end();
  out += '\n';
  return out;
}

Result<ApplyOutcomeRecord> parseApplyOutcome(std::string_view text) {
  auto document = parseJson(text);
  if (!document) return failure(document.error());
  if (document->kind() != JsonValue::Kind::object) return failure("the document is not an object");
  ApplyOutcomeRecord record;
  // Both members are proved present and of string kind here, which is why the find calls below are
  // dereferenced without a null test.
  for (const std::string_view name : {"apply_id", "outcome"}) {
    const JsonValue* value = document->find(name);
    if (value == nullptr) return failure(fmt::format("{} is missing", name));
    if (value->kind() != JsonValue::Kind::string) return failure(fmt::format("{} is not a string", name));
  }
  record.applyId = document->find("apply_id")->text();
  const std::string outcome = document->find("outcome")->text();
  if (outcome == committedText) {
    record.outcome = ApplyOutcome::committed;
  } else if (outcome == notCommittedText) {
    record.outcome = ApplyOutcome::notCommitted;
  } else {
    return failure(fmt::format("outcome {} is not {} or {}", quoteText(outcome), committedText, notCommittedText));
  }
  return record;
}

// The manifest is parsed in full for its id alone, so one that fails any of parseManifest's checks
// stops this before the record's file is created.
Status recordApplyOutcome(const Directory& directory, ApplyOutcome outcome) {
  auto manifestText = readText(directory, manifestName);
  if (!manifestText) return failure(manifestText.error());
  auto manifest = parseManifest(*manifestText);
  if (!manifest) {
    return failure(fmt::format("backup manifest {}: {}", joinPath(directory.path(), manifestName),
                               manifest.error().text));
  }
  const std::string text = encodeApplyOutcome({.applyId = manifest->applyId, .outcome = outcome});
  auto file = directory.createFile(applyOutcomeName, recordMode);
  if (!file) return failure(file.error());
  if (auto written = (*file)->write(std::span<const char>(text.data(), text.size())); !written) return written;
  // The text is synced before the directory, so the name is not made durable ahead of its content.
  if (auto synced = (*file)->sync(); !synced) return synced;
  if (auto closed = (*file)->close(); !closed) return closed;
  return directory.sync();
}

Result<std::optional<ApplyOutcomeRecord>> readApplyOutcome(const Directory& directory) {
  auto entry = directory.entryStatus(applyOutcomeName);
  if (!entry) return failure(entry.error());
  if (!*entry) return std::optional<ApplyOutcomeRecord>();
  auto text = readText(directory, applyOutcomeName);
  if (!text) return failure(text.error());
  auto record = parseApplyOutcome(*text);
  // The parser's reason is dropped here. An unknown outcome word ends the same way as a text cut
  // off in the middle.
  if (!record) return std::optional<ApplyOutcomeRecord>();
  return std::optional<ApplyOutcomeRecord>(std::move(*record));
}
