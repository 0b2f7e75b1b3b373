#include "backupset/earlier_backup_set.h"

#include <ctime>

#include <fmt/format.h>
#include <sys/stat.h>

#include "backupset/backup_set.h"

namespace {

constexpr mode_t setDirectoryMode = 0700;
// Enough for every apply one second could hold; beyond it something else
// is making these names.
constexpr int maxNameSuffix = 1000;

std::string setDirectoryName(std::time_t modified) {
  std::tm utc{};
  ::gmtime_r(&modified, &utc);
  return fmt::format("set-{:04}{:02}{:02}T{:02}{:02}{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec);
}

Result<std::pair<std::string, Directory>> makeSetDirectory(const Directory& directory, std::time_t modified) {
  const std::string base = setDirectoryName(modified);
  for (int suffix = 1; suffix <= maxNameSuffix; ++suffix) {
    std::string name = suffix == 1 ? base : fmt::format("{}-{}", base, suffix);
    auto made = directory.makeSubdirectory(name, setDirectoryMode);
    if (!made) return failure(made.error());
    if (*made) return std::pair<std::string, Directory>(std::move(name), std::move(**made));
  }
  return failure(Error{fmt::format("mkdir {}: every name up to -{} is taken",
                                   joinPath(directory.path(), base), maxNameSuffix)});
}

}  // namespace

std::optional<mode_t> EarlierBackupSet::modeOf(std::string_view name) const {
  for (const auto& [file, mode] : modes) {
    if (file == name) return mode;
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
    earlier.modes.emplace_back(std::string(name), info.st_mode & 07777);
    if (name == manifestName) manifestTime = info.st_mtime;
    if (info.st_mtime > newest) newest = info.st_mtime;
  }
  if (present.empty()) return earlier;

  auto made = makeSetDirectory(directory, manifestTime.value_or(newest));
  if (!made) return failure(made.error());
  auto& [name, target] = *made;
  for (const std::string_view file : present) {
    if (auto moved = directory.moveEntry(file, target); !moved) return failure(moved.error());
  }
  if (auto synced = target.sync(); !synced) return failure(synced.error());
  if (auto synced = directory.sync(); !synced) return failure(synced.error());
  earlier.movedTo = target.path();
  return earlier;
}
