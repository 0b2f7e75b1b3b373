/*
 * Clears a backup directory of an earlier set by moving its regular files into a fresh
 * subdirectory, and recognises a set that such a move left in two halves. The order is fixed: note
 * the files and their modes, refuse a split set, make the subdirectory, move file by file, then
 * sync both directories. From the first move to the last sync, a failure goes through moveBack,
 * which reverses the moves made so far.
 */
#include "backupset/earlier_backup_set.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include "backupset/backup_set.h"

namespace {

constexpr mode_t setDirectoryMode = 0700;
// Enough for every apply one second could hold; beyond it something else
// is making these names.
constexpr int maxNameSuffix = 1000;

// findSplitSet picks its candidates by this prefix, and setDirectoryName spells it out again in
// its format string, so the two must change together.
constexpr std::string_view setDirectoryPrefix = "set-";

std::string setDirectoryName(std::time_t modified) {
  std::tm utc{};
  ::gmtime_r(&modified, &utc);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions: time 0 gives
  // "set-19700101T000000Z". The fixed widths make the names sort by time.
  return fmt::format("set-{:04}{:02}{:02}T{:02}{:02}{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec);
}

Result<std::pair<std::string, Directory>> makeSetDirectory(const Directory& directory, std::time_t modified) {
  const std::string base = setDirectoryName(modified);
  for (int suffix = 1; suffix <= maxNameSuffix; ++suffix) {
    std::string name = suffix == 1 ? base : fmt::format("{}-{}", base, suffix);
    // An empty result counts as a name already taken, so the loop goes on to the next: base,
    // base-2, up to base-1000. An error ends the search at once.
    auto made = directory.makeSubdirectory(name, setDirectoryMode);
    if (!made) return failure(made.error());
    if (*made) return std::pair<std::string, Directory>(std::move(name), std::move(**made));
  }
  return failure(Error{fmt::format("mkdir {}: every name up to -{} is taken",
                                   joinPath(directory.path(), base), maxNameSuffix)});
}

// Undoes a move aside that failed with `cause`: the files that moved go back,
// newest first, and the emptied subdirectory goes. Returns `cause`, or, when
// a file cannot go back, an error that names both halves of the set.
Error moveBack(const Directory& directory, const Directory& target, const std::string& targetName,
               const std::vector<std::string_view>& moved, const Error& cause) {
  for (auto file = moved.rbegin(); file != moved.rend(); ++file) {
    // The first file that will not go back ends the undo. It and the files moved before it stay in
    // the subdirectory, so the error has to name both places.
    if (auto back = target.moveEntry(*file, directory); !back) {
      return Error{fmt::format("{}; moving the earlier backup set back failed too ({}): the set is split between "
                               "{} and {}; move the files of {} back before the next apply",
                               cause.text, back.error().text, directory.path(), target.path(), targetName)};
    }
  }
  // The caller needs the failure that began the undo, so neither a failed removal nor a failed
  // sync replaces it.
  if (auto removed = directory.removeSubdirectory(targetName); !removed) return cause;
  (void)directory.sync();
  return cause;
}

}  // namespace

std::optional<mode_t> EarlierBackupSet::modeOf(std::string_view name) const {
  for (const auto& [file, mode] : modes) {
    // Clears two bits and keeps the rest: 0664 comes back as 0644, and 0600 is unchanged.
    if (file == name) return mode & ~mode_t{S_IWGRP | S_IWOTH};
  }
  return std::nullopt;
}

Result<EarlierBackupSet> moveEarlierBackupSetAside(const Directory& directory) {
  EarlierBackupSet earlier;
  std::vector<std::string_view> present;
  std::optional<std::time_t> manifestTime;
  std::time_t newest = 0;
  for (const std::string_view name : backupSetNames) {
    auto entry = directory.entryStatus(name);
    if (!entry) return failure(entry.error());
    // Anything but a regular file stays where it is, for the write in its
    // place to refuse, as it refuses a link.
    if (!*entry || !S_ISREG((*entry)->st_mode)) continue;
    present.push_back(name);
    const struct stat& info = **entry;
    // The mask drops the file type from st_mode and keeps the permission bits with setuid, setgid
    // and sticky.
    earlier.modes.emplace_back(std::string(name), info.st_mode & 07777);
    if (name == manifestName) manifestTime = info.st_mtime;
    if (info.st_mtime > newest) newest = info.st_mtime;
  }
  if (present.empty()) return earlier;
  // Moving the rest of a split set would leave its halves in two
  // subdirectories for good.
  if (std::ranges::find(present, manifestName) != present.end()) {
    // A split set is known by its manifest lying here without all its data files, so the search is
    // needed only when the manifest is present.
    auto split = findSplitSet(directory);
    if (!split) return failure(split.error());
    if (*split) {
      return failure(Error{fmt::format("backup directory {}: the earlier backup set is split: {}; move them back "
                                       "beside it before the next apply",
                                       directory.path(), splitSetText(**split))});
    }
  }

  auto made = makeSetDirectory(directory, manifestTime.value_or(newest));
  if (!made) return failure(made.error());
  auto& [name, target] = *made;
  std::vector<std::string_view> moved;
  for (const std::string_view file : present) {
    if (auto done = directory.moveEntry(file, target); !done) {
      return failure(moveBack(directory, target, name, moved, done.error()));
    }
    // Recorded only after its move succeeded, so moveBack never asks for a file that is not in the
    // subdirectory.
    moved.push_back(file);
  }
  // The subdirectory is synced first, so that the files' new entries are on disk before the
  // removal of the old ones is made durable.
  if (auto synced = target.sync(); !synced) return failure(moveBack(directory, target, name, moved, synced.error()));
  if (auto synced = directory.sync(); !synced) {
    return failure(moveBack(directory, target, name, moved, synced.error()));
  }
  earlier.movedTo = target.path();
  return earlier;
}

Result<std::optional<SplitSet>> findSplitSet(const Directory& directory) {
  std::vector<std::string_view> missing;
  for (const BackupSetFile& file : backupSetFiles) {
    // An entry of any type counts as present here; only a name with nothing under it is missing.
    auto entry = directory.entryStatus(file.name);
    if (!entry) return failure(entry.error());
    if (!*entry) missing.push_back(file.name);
  }
  if (missing.empty()) return std::optional<SplitSet>();
  auto names = directory.entryNames();
  if (!names) return failure(names.error());
  // A directory lists its entries in no set order; sorting makes the earliest matching name win on
  // every run.
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) {
    if (!name.starts_with(setDirectoryPrefix)) continue;
    auto sub = Directory::open(joinPath(directory.path(), name), Directory::LastLink::refuse);
    // A "set-" entry that cannot be opened as a directory, such as a plain file or a link, is
    // passed over rather than failing the search.
    if (!sub) continue;
    const auto regular = [&sub](std::string_view file) {
      auto entry = sub->entryStatus(file);
      return entry && *entry && S_ISREG((*entry)->st_mode);
    };
    // A subdirectory with its own manifest is an earlier set in its own right, not the lost half.
    // One that holds only some of the missing files does not match either.
    if (regular(manifestName) || !std::ranges::all_of(missing, regular)) continue;
    return std::optional<SplitSet>(SplitSet{.subdirectory = sub->path(), .moved = std::move(missing)});
  }
  return std::optional<SplitSet>();
}

std::string splitSetText(const SplitSet& split) {
  return fmt::format("its {} is here, its {} in {}, where an earlier move aside was cut short", manifestName,
                     fmt::join(split.moved, ", "), split.subdirectory);
}
