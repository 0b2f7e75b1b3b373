/*
 * Opens a backup set and holds it to its manifest before handing out any record.
 * BackupSetFiles::open refuses on the small checks first (manifest, apply outcome, split set,
 * ownership and mode) and only then reads each file whole, once for its digest and once for its
 * records. BackupSetFiles::read later starts a fresh pass over the same open file, and
 * SetFilePass::next hands out records while a digest runs underneath. The verdict on the bytes
 * comes only at the end of a pass, so a caller has to read up to the null record before it relies
 * on what it read.
 */
#include "set_files.h"

#include <algorithm>
#include <span>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backupset/earlier_backup_set.h"
#include "platform/hashing_source.h"
#include "platform/text_quote.h"

namespace {

// The importer's manifest is a few hundred bytes; anything this large is no
// manifest of it.
constexpr std::size_t manifestLimit = 1 << 20;

// Opens `name` without waiting and holds it to what a file the importer
// wrote into its own directory is: a regular file of the running user that
// no one else may write.
Result<std::unique_ptr<FileSource>> openChecked(const Directory& directory, std::string_view name,
                                                std::string_view label) {
  auto file = directory.openFile(name, OpenWait::never);
  if (!file) return failure(wrapError(label, file.error()));
  // The status is taken from the opened file, not from its name, so a directory entry replaced
  // afterwards cannot change which file was checked.
  auto info = (*file)->status();
  if (!info) return failure(wrapError(label, info.error()));
  const std::string path = joinPath(directory.path(), name);
  const auto refused = [&](std::string_view reason) {
    return failure(fmt::format("{} {}: {}", label, path, reason));
  };
  if (!S_ISREG(info->st_mode)) return refused("is not a regular file");
  if (info->st_uid != ::geteuid()) return refused("is not owned by the running user");
  // Only the write bits of group and others count: mode 0644 passes, 0664 is refused.
  if ((info->st_mode & (S_IWGRP | S_IWOTH)) != 0) return refused("is writable by group or others");
  return file;
}

// Reads in pieces of 4096 bytes and tests the limit after each append, so the text outgrows it by
// at most one buffer before the read is given up. A text of exactly 1048576 bytes still passes.
Result<std::string> readManifestText(FileSource& file, const std::string& path) {
  std::string text;
  std::array<char, 4096> buffer{};
  for (;;) {
    auto n = file.read(buffer);
    if (!n) return failure(n.error());
    if (*n == 0) return text;
    text.append(buffer.data(), *n);
    if (text.size() > manifestLimit) {
      return failure(fmt::format("backup manifest {}: larger than {} bytes: the file is damaged or not "
                                 "the manifest of a backup set",
                                 path, manifestLimit));
    }
  }
}

Error notTheSets(std::string_view path, std::string_view reason) {
  return Error{fmt::format("backup file {}: {}: {}", path, reason, notTheSetsFile)};
}

// The digest of the file's bytes from the first one on.
Result<std::string> digestOf(FileSource& file) {
  auto hash = Sha256::create();
  if (!hash) return failure(hash.error());
  if (auto rewound = file.rewind(); !rewound) return failure(rewound.error());
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    auto n = file.read(buffer);
    if (!n) return failure(n.error());
    // Zero bytes read means the end, so an empty file yields the digest of no bytes, not an error.
    if (*n == 0) return hash->hexDigest();
    hash->update(std::span<const char>(buffer.data(), *n));
  }
}

// The newest "set-" subdirectory of `directory` that holds a manifest: the
// set an apply moved aside before it wrote its own; empty when none.
std::string newestEarlierSet(const Directory& directory) {
  // The result only adds a hint to a refusal, so errors here are swallowed: a directory that
  // cannot be listed counts as holding no earlier set.
  auto names = directory.entryNames();
  if (!names) return {};
  // The order is that of the names, walked from the back; "newest" holds as long as the part after
  // "set-" sorts by time.
  std::sort(names->begin(), names->end());
  for (auto name = names->rbegin(); name != names->rend(); ++name) {
    if (!name->starts_with("set-")) continue;
    auto sub = Directory::open(joinPath(directory.path(), *name), Directory::LastLink::refuse);
    if (!sub) continue;
    auto manifest = holdsManifest(*sub);
    if (manifest && *manifest) return sub->path();
  }
  return {};
}

Error notCommittedRefusal(const Directory& directory, std::string_view applyId) {
  std::string text = fmt::format("backup set {}: its apply {} did not commit, as its {} records: it changed "
                                 "nothing to undo",
                                 directory.path(), applyId, applyOutcomeName);
  if (const std::string earlier = newestEarlierSet(directory); !earlier.empty()) {
    text += fmt::format("; the set of the apply before it is {}", earlier);
  }
  return Error{std::move(text)};
}

}  // namespace

// Peeks before it takes, because the end shows as a null front and only there are the digest and
// the record count complete. The digest is compared first, so altered bytes are reported as such
// even when the count is off too.
Result<const std::vector<std::string>*> SetFilePass::next() {
  auto front = file_.peek();
  if (!front) return failure(Error{front.error().text + ": " + std::string(notTheSetsFile)});
  if (*front == nullptr) {
    const std::string digest = hash_->hexDigest();
    if (digest != expected_.sha256) {
      return failure(notTheSets(path(), fmt::format("its SHA-256 is {}, the manifest says {}", digest,
                                                    expected_.sha256)));
    }
    if (file_.records() != expected_.rows) {
      return failure(notTheSets(path(), fmt::format("it holds {} data rows, the manifest says {}",
                                                    file_.records(), expected_.rows)));
    }
    return nullptr;
  }
  // The caller gets a pointer to this member, so moving the pass invalidates the record just as
  // the next call does.
  record_ = file_.take();
  return &record_;
}

Error SetFilePass::error(std::string_view text) const {
  return Error{fmt::format("backup file {}: {}", path(), text)};
}

// A missing entry is a plain false and an entry that cannot be examined is an error; callers rely
// on telling the two apart.
Result<bool> holdsManifest(const Directory& directory) {
  auto entry = directory.entryStatus(manifestName);
  if (!entry) return failure(entry.error());
  return entry->has_value();
}

std::string BackupSetFiles::path(SetRole role) const {
  return joinPath(directory_, backupSetFile(role).name);
}

Result<SetFilePass> BackupSetFiles::read(SetRole role) {
  FileSource& raw = *files_[static_cast<std::size_t>(role)];
  // Passes over one file share its single source and read position: a second pass started early
  // would rewind the file under the first and spoil its digest.
  if (auto rewound = raw.rewind(); !rewound) return failure(rewound.error());
  auto created = Sha256::create();
  if (!created) return failure(created.error());
  // The digest lives on the heap because HashingSource keeps referring to it: its address must not
  // change when the pass is moved out to the caller.
  auto hash = std::make_unique<Sha256>(std::move(*created));
  auto file = BackupFile::read("backup file", path(role), std::make_unique<HashingSource>(raw, *hash));
  if (!file) return failure(Error{file.error().text + ": " + std::string(notTheSetsFile)});
  return SetFilePass(std::move(hash), std::move(*file), manifest_.file(role));
}

Result<BackupSetFiles> BackupSetFiles::open(const Directory& directory) {
  // Asked before the manifest is opened, so that a directory without one gets the message about
  // -without-manifest and not a bare open error.
  auto present = holdsManifest(directory);
  if (!present) return failure(present.error());
  if (!*present) {
    return failure(fmt::format(
        "backup set {}: no {}: the backups there were written before backup sets carried a "
        "manifest, or it holds no backup set; -without-manifest restores backups of an earlier "
        "version by their stamp, within the limits its help states",
        directory.path(), manifestName));
  }
  const std::string manifestPath = joinPath(directory.path(), manifestName);
  auto manifestFile = openChecked(directory, manifestName, "backup manifest");
  if (!manifestFile) return failure(manifestFile.error());
  auto text = readManifestText(**manifestFile, manifestPath);
  if (!text) return failure(text.error());
  auto manifest = parseManifest(*text);
  if (!manifest) {
    return failure(fmt::format("backup manifest {}: {}: the file is damaged, cut or not the manifest "
                               "of a backup set",
                               manifestPath, manifest.error().text));
  }

  // Stays empty for a set of format 1, which is not asked for a record, and for a later one that
  // holds none. Both are still opened; SetRestore::restore uses the empty value to explain a
  // refusal by the database's rows.
  std::optional<ApplyOutcome> outcome;
  if (manifest->formatVersion >= 2) {
    auto record = readApplyOutcome(directory);
    if (!record) return failure(record.error());
    if (*record) {
      // The ids are compared before the outcome is believed, since the record of another apply
      // says nothing about this set.
      if ((*record)->applyId != manifest->applyId) {
        return failure(fmt::format("apply outcome {}: names apply {}, the manifest {}: {}",
                                   joinPath(directory.path(), applyOutcomeName), quoteText((*record)->applyId),
                                   manifest->applyId, notTheSetsFile));
      }
      if ((*record)->outcome == ApplyOutcome::notCommitted) {
        return failure(notCommittedRefusal(directory, manifest->applyId));
      }
      outcome = (*record)->outcome;
    }
  }

  // Comes before the files are opened, so that files moved elsewhere are reported as a split set
  // and not as a file that fails to open.
  auto split = findSplitSet(directory);
  if (!split) return failure(split.error());
  if (*split) {
    return failure(fmt::format("backup set {}: is split: {}; move them back beside the manifest, then restore",
                               directory.path(), splitSetText(**split)));
  }

  // The file slots start as null pointers, and both digestOf's caller and read dereference them
  // unchecked. Every role has to be opened by the loop below before either is used.
  BackupSetFiles set(directory.path(), std::move(*manifest));
  set.outcome_ = outcome;
  for (const BackupSetFile& file : backupSetFiles) {
    auto opened = openChecked(directory, file.name, "backup file");
    if (!opened) return failure(opened.error());
    set.files_[static_cast<std::size_t>(file.role)] = std::move(*opened);
  }
  // The bytes first, so that a damaged file reads as such even where the
  // gzip or CSV reader would stop on it with a reason of its own.
  for (const BackupSetFile& file : backupSetFiles) {
    auto digest = digestOf(*set.files_[static_cast<std::size_t>(file.role)]);
    if (!digest) return failure(digest.error());
    const std::string& expected = set.manifest_.file(file.role).sha256;
    if (*digest != expected) {
      return failure(notTheSets(set.path(file.role),
                                fmt::format("its SHA-256 is {}, the manifest says {}", *digest, expected)));
    }
  }
  // Runs each file through the same kind of pass the restore uses later, down to the null record
  // where next compares the row count. A file with the right digest can still fail here, on
  // content the reader rejects or on a count that differs from the manifest's.
  for (const BackupSetFile& file : backupSetFiles) {
    auto pass = set.read(file.role);
    if (!pass) return failure(pass.error());
    for (;;) {
      auto record = pass->next();
      if (!record) return failure(record.error());
      if (*record == nullptr) break;
    }
  }
  return set;
}
