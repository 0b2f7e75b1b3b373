#pragma once
// A later apply into the same directory keeps the earlier apply's undo: the
// earlier set's files move, together, into a subdirectory of their own
// before the new set is written under the same names.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "platform/error.h"
#include "platform/paths.h"

struct EarlierBackupSet {
  // The subdirectory's path; empty when there was no earlier set.
  std::string movedTo;
  // The permission bits of each moved file, as they were.
  std::vector<std::pair<std::string, mode_t>> modes;

  // The bits the file that replaces `name` takes: the moved file's, less
  // write for group and others, which the restore refuses in a set; empty
  // when no such file moved.
  [[nodiscard]] std::optional<mode_t> modeOf(std::string_view name) const;
};

// Moves every regular file of a backup set found in `directory` into a new
// subdirectory "set-YYYYMMDDTHHMMSSZ" (UTC), named from the earlier
// manifest's modification time, or the newest earlier file's when there is
// no manifest, "-2", "-3" and on added when the name is taken. The
// subdirectory is made 0700; it and `directory` are synced after the move,
// so the earlier set is never lost between the two. Nothing moves when no
// file of a set is there.
//
// All or nothing: when a move or a sync fails, the files that moved go back
// and the subdirectory is removed, and the file system's error is returned.
// When a file cannot go back either, the error adds "...: the set is split
// between DIR and SUB; ...". A set found split that way (its manifest here,
// the data files it lacks in a "set-" subdirectory without a manifest) is
// neither moved nor overwritten: "backup directory DIR: the earlier backup
// set is split: ...", naming where its files are.
[[nodiscard]] Result<EarlierBackupSet> moveEarlierBackupSetAside(const Directory& directory);

// Half of a set found in a subdirectory: the data files missing beside the
// manifest in the directory, all of them in `subdirectory`, which holds no
// manifest.
struct SplitSet {
  std::string subdirectory;
  std::vector<std::string_view> moved;  // in the order of backupSetFiles
};

// The other half of a set whose manifest lies in `directory` but not every
// data file: a "set-" subdirectory that holds every missing one and no
// manifest; empty when the directory lacks none or none holds them. Fails
// with the file system's error.
[[nodiscard]] Result<std::optional<SplitSet>> findSplitSet(const Directory& directory);

// "its backup_manifest.json is here, its FILES in SUB, where an earlier move
// aside was cut short".
[[nodiscard]] std::string splitSetText(const SplitSet& split);
