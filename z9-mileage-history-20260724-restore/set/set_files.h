#pragma once
// The files of a backup set, checked before the restore reads the
// database: the manifest, and every file it names, each a regular file of
// the running user that no one else may write, whose bytes have the
// manifest's SHA-256 and whose data records are as many as the manifest
// says. The files stay open; each later pass over one reads it from the
// start and is held to the manifest again at its end, so a file changed
// after the check fails the pass instead of feeding it.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/file_source.h"
#include "platform/paths.h"
#include "platform/sha256.h"
#include "backupset/apply_outcome.h"
#include "backupset/backup_manifest.h"
#include "backupset/backup_reader.h"
#include "backupset/backup_set.h"

// The end of every message about a file whose content is not what the
// manifest says.
inline constexpr std::string_view notTheSetsFile = "the file is damaged, cut or from another set";

// One read of a file of the set, from its first record to its end.
class SetFilePass {
 public:
  SetFilePass(SetFilePass&&) noexcept = default;
  SetFilePass& operator=(SetFilePass&&) noexcept = default;

  [[nodiscard]] const std::vector<std::string>& header() const { return file_.header(); }
  [[nodiscard]] const std::string& path() const { return file_.path(); }

  // The next data record, valid until the next call; null at the end, once
  // the bytes and records read are the manifest's. Fails with "backup file
  // PATH: REASON: the file is damaged, cut or from another set".
  [[nodiscard]] Result<const std::vector<std::string>*> next();

  // "backup file PATH: TEXT".
  [[nodiscard]] Error error(std::string_view text) const;

 private:
  friend class BackupSetFiles;
  SetFilePass(std::unique_ptr<Sha256> hash, BackupFile file, ManifestFile expected)
      : hash_(std::move(hash)), file_(std::move(file)), expected_(std::move(expected)) {}

  std::unique_ptr<Sha256> hash_;  // fed by the source under file_
  BackupFile file_;
  ManifestFile expected_;
  std::vector<std::string> record_;
};

class BackupSetFiles {
 public:
  // Reads the manifest of the backup directory `directory` and checks every
  // file it names, each read whole: first its bytes against the SHA-256,
  // then its records against the row count. Refusals name the file:
  // "backup set DIR: no backup_manifest.json: ..." (the backups of an
  // earlier version, or no backup set; the message names
  // -without-manifest), "backup manifest PATH: REASON: the file is damaged,
  // cut or not the manifest of a backup set", "backup file PATH: is not a
  // regular file" (also "is not owned by the running user", "is writable
  // by group or others"), "backup file: open PATH: REASON", and for a
  // content that is not the manifest's "backup file PATH: REASON: the file
  // is damaged, cut or from another set" with REASON "its SHA-256 is X, the
  // manifest says Y", "it holds N data rows, the manifest says M" or the
  // gzip or CSV reader's error. No file is opened in a way that could wait
  // (a FIFO in a file's place is refused, not read).
  //
  // In a set of format 2 the record of the apply's outcome comes first: a
  // set whose apply did not commit is refused before its files are read,
  // "backup set DIR: its apply ID did not commit, as its apply_outcome.json
  // records: it changed nothing to undo", followed by "; the set of the apply
  // before it is DIR/set-..." when the directory holds one; a record of
  // another apply is refused as "apply outcome PATH: names apply ...". A set
  // found split by a move aside cut short is refused as "backup set DIR: is
  // split: ...", naming where its other files are.
  [[nodiscard]] static Result<BackupSetFiles> open(const Directory& directory);

  BackupSetFiles(BackupSetFiles&&) noexcept = default;
  BackupSetFiles& operator=(BackupSetFiles&&) noexcept = default;

  [[nodiscard]] const BackupManifest& manifest() const { return manifest_; }
  // The apply's recorded outcome (only ever committed: a set whose apply
  // did not commit is not opened); empty when the set records none.
  [[nodiscard]] const std::optional<ApplyOutcome>& applyOutcome() const { return outcome_; }
  [[nodiscard]] std::string path(SetRole role) const;

  // A new pass over the file of `role`, its header read. Only one pass per
  // file may be open at a time.
  [[nodiscard]] Result<SetFilePass> read(SetRole role);

 private:
  BackupSetFiles(std::string directory, BackupManifest manifest)
      : directory_(std::move(directory)), manifest_(std::move(manifest)) {}

  std::string directory_;
  BackupManifest manifest_;
  std::optional<ApplyOutcome> outcome_;
  std::array<std::unique_ptr<FileSource>, backupSetRoleCount> files_;  // indexed by SetRole
};

// Whether the directory holds a manifest at all (any kind of entry of that
// name): the restore by stamp refuses a directory that does.
[[nodiscard]] Result<bool> holdsManifest(const Directory& directory);
