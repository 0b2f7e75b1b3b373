/*
 * Checks that the files of an earlier backup set are moved together into a "set-" subdirectory
 * named after a UTC time, and that a failed move leaves either the whole set in place or a split
 * that is reported. The tests build sets in temporary directories with fixed file times and modes,
 * then compare directory listings before and after. Failures are injected by swapping the rename
 * call for a function steered by three variables at namespace scope, which must be set before the
 * move is made. A scoped object puts the former call back.
 */
#include "backupset/earlier_backup_set.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/time.h>
#include <fcntl.h>
#include <stdio.h>

#include "backupset/backup_set.h"
#include "temp_dir.h"

namespace {

// 2026-07-28 02:15:00 UTC and one hour later.
constexpr std::time_t applied = 1785204900;
// The hour between the two times makes the directory name tell which file it came from: 021500 or
// 031500.
constexpr std::time_t later = applied + 3600;

// Sets access and modification time alike, as the name of the subdirectory is taken from file
// times. A failed ASSERT here leaves only this function, not the test that called it.
void touch(const std::string& path, std::time_t when) {
  const struct timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

std::vector<std::string> namesIn(const std::filesystem::path& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives no fixed order, so the names are sorted to be comparable.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(EarlierBackupSet, MovesEveryFileOfTheSetTogetherAndKeepsTheirModes) {
  struct Case {
    std::string name;
    bool withManifest;
    bool nameTaken;
    std::string wantDirectory;
  };
  const std::vector<Case> cases = {
      {"named from the manifest's time", true, false, "set-20260728T021500Z"},
      {"named from the newest file without a manifest", false, false, "set-20260728T031500Z"},
      {"a taken name gets a suffix", true, true, "set-20260728T021500Z-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string final = dir.write(finalBackupName, "final");
    ASSERT_EQ(::chmod(final.c_str(), 0640), 0);
    touch(final, applied);
    // The staged rows file is newer than the manifest on purpose. With a manifest the name must
    // carry the manifest's 02:15, not the newest time; without one the newest file, at 03:15,
    // decides.
    touch(dir.write(stagedRowsName, "staged"), later);
    if (c.withManifest) touch(dir.write(manifestName, "{}"), applied);
    dir.write("notes.txt", "the operator's own");
    // An existing directory of the same name must not be reused or mixed with the set, so the next
    // name tried ends in -2.
    if (c.nameTaken) std::filesystem::create_directory(dir.path() / "set-20260728T021500Z");

    auto directory = Directory::open(dir.path().string(), Directory::LastLink::refuse);
    ASSERT_TRUE(directory) << directory.error().text;
    auto earlier = moveEarlierBackupSetAside(*directory);
    ASSERT_TRUE(earlier) << earlier.error().text;

    const std::filesystem::path moved = dir.path() / c.wantDirectory;
    EXPECT_EQ(earlier->movedTo, moved.string());
    std::vector<std::string> wantMoved = {std::string(stagedRowsName), std::string(finalBackupName)};
    if (c.withManifest) wantMoved.emplace_back(manifestName);
    std::sort(wantMoved.begin(), wantMoved.end());
    EXPECT_EQ(namesIn(moved), wantMoved);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "notes.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / finalBackupName));
    struct stat info {};
    ASSERT_EQ(::stat(moved.c_str(), &info), 0);
    // The new subdirectory gives no permission at all to group or others, whatever the modes of
    // the files in it.
    EXPECT_EQ(info.st_mode & 077, 0u);
    EXPECT_EQ(earlier->modeOf(finalBackupName), mode_t{0640});
    // The candidate file was not part of this set, so there is no earlier mode to report for it.
    EXPECT_FALSE(earlier->modeOf(candidateBackupName));
  }
}

// The file that replaces a moved one never takes write for group or others:
// the restore refuses a set that has it.
TEST(EarlierBackupSet, ReplacingFileTakesTheModeLessGroupAndOtherWrite) {
  // The bits of 022 are cleared and the rest is kept: 0666 becomes 0644, 0622 becomes 0600, and
  // 04660 keeps its set-user-ID bit as 04640.
  const std::vector<std::pair<mode_t, mode_t>> cases = {
      {0600, 0600}, {0640, 0640}, {0660, 0640}, {0666, 0644}, {0622, 0600}, {04660, 04640}};
  for (const auto& [earlierMode, want] : cases) {
    // The trace prints the mode in decimal, so 0640 shows as 416.
    SCOPED_TRACE(earlierMode);
    TempDir dir;
    const std::string final = dir.write(finalBackupName, "final");
    ASSERT_EQ(::chmod(final.c_str(), earlierMode), 0);
    auto directory = Directory::open(dir.path().string(), Directory::LastLink::refuse);
    ASSERT_TRUE(directory) << directory.error().text;
    auto earlier = moveEarlierBackupSetAside(*directory);
    ASSERT_TRUE(earlier) << earlier.error().text;
    EXPECT_EQ(earlier->modeOf(finalBackupName), want);
  }
}

// Fails the rename of `failingName` out of the directory it lies in now
// (`failingFrom`), and, with `failBack`, every rename back out of a "set-"
// subdirectory.
std::string failingName;
std::string failingFrom;
bool failBack = false;

// Finds the directory behind a descriptor through its link in /proc, which ties this helper to
// Linux. If the link cannot be read the result is an empty path, not an exception.
std::string pathOf(int fd) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}

// Stands in for the real rename with the same signature and error convention. The direction is
// told from the source directory: a name starting with "set-" means a file on its way back. A
// forward move fails only for the chosen name out of the chosen directory, a move back fails
// whenever failBack is set, and the rest goes to the system call. EIO is what the tests later read
// as "input/output error".
int failingRename(int fromFd, const char* from, int toFd, const char* to, unsigned int flags) {
  const std::string fromPath = pathOf(fromFd);
  const bool back = std::filesystem::path(fromPath).filename().string().starts_with("set-");
  if ((!back && from == failingName && fromPath == failingFrom) || (back && failBack)) {
    errno = EIO;
    return -1;
  }
  return ::renameat2(fromFd, from, toFd, to, flags);
}

// Installs the failing rename for the life of the object and restores the former one even when an
// ASSERT leaves the test early. Copying is deleted because a second destructor would restore the
// call once more at the wrong time.
class FailingRename {
 public:
  FailingRename() : replaced_(replaceDirectoryRename(failingRename)) {}
  ~FailingRename() { replaceDirectoryRename(replaced_); }
  FailingRename(const FailingRename&) = delete;
  FailingRename& operator=(const FailingRename&) = delete;

 private:
  DirectoryRenameCall replaced_;
};

// A whole set, each file holding its own name.
std::vector<std::string> writeWholeSet(TempDir& dir) {
  std::vector<std::string> names(backupSetNames.begin(), backupSetNames.end());
  for (const std::string& name : names) touch(dir.write(name, name), applied);
  // Sorted so that the list can be compared directly with what namesIn returns.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(EarlierBackupSet, AFailedMoveMovesBackWhatMovedAndASplitSetIsNeverMovedAgain) {
  for (const std::string_view failing : backupSetNames) {
    SCOPED_TRACE(failing);
    TempDir dir;
    const std::vector<std::string> whole = writeWholeSet(dir);
    auto directory = Directory::open(dir.path().string(), Directory::LastLink::refuse);
    ASSERT_TRUE(directory) << directory.error().text;
    // The link in /proc names the resolved path, so the directory to match must be resolved too.
    // With a symbolic link in the temporary path the plain spelling would not match and no rename
    // would fail.
    const std::filesystem::path canonical = std::filesystem::canonical(dir.path());
    failingName = std::string(failing);
    failingFrom = canonical.string();
    {
      const FailingRename fault;
      failBack = false;
      auto earlier = moveEarlierBackupSetAside(*directory);
      ASSERT_FALSE(earlier);
      EXPECT_EQ(earlier.error().text,
                fmt::format("rename {}/{}: input/output error", dir.path().string(), failing));
      // Every file back in its place, no subdirectory left behind.
      EXPECT_EQ(namesIn(dir.path()), whole);
    }

    // This relies on the files being moved in the order of backupSetNames: when the first one
    // fails, there is nothing in the subdirectory to bring back.
    if (failing == backupSetNames.front()) continue;  // nothing moved, nothing to split
    {
      const FailingRename fault;
      failBack = true;
      auto earlier = moveEarlierBackupSetAside(*directory);
      ASSERT_FALSE(earlier);
      EXPECT_NE(earlier.error().text.find("moving the earlier backup set back failed too"), std::string::npos)
          << earlier.error().text;
      EXPECT_NE(earlier.error().text.find("the set is split between " + dir.path().string() + " and " +
                                          (dir.path() / "set-20260728T021500Z").string()),
                std::string::npos)
          << earlier.error().text;
    }
    // The next run finds the halves, names them, and moves neither.
    const auto beforeNames = namesIn(dir.path());
    const auto beforeSplit = namesIn(dir.path() / "set-20260728T021500Z");
    // The block above has ended, so the real rename is in place again. What stops this run is the
    // check for a split set, not an injected error.
    auto again = moveEarlierBackupSetAside(*directory);
    ASSERT_FALSE(again);
    // The same message is expected whichever file failed, with the manifest still in the main
    // directory. The manifest therefore has to move after the other files; moving it earlier would
    // break this for a later name.
    EXPECT_NE(again.error().text.find("backup directory " + dir.path().string() +
                                      ": the earlier backup set is split: its backup_manifest.json is here, its "),
              std::string::npos)
        << again.error().text;
    EXPECT_NE(again.error().text.find(" in " + (dir.path() / "set-20260728T021500Z").string()), std::string::npos)
        << again.error().text;
    EXPECT_EQ(namesIn(dir.path()), beforeNames);
    EXPECT_EQ(namesIn(dir.path() / "set-20260728T021500Z"), beforeSplit);
  }
}

TEST(EarlierBackupSet, NothingMovesWhenNoFileOfASetIsThere) {
  TempDir dir;
  dir.write("notes.txt", "the operator's own");
  auto directory = Directory::open(dir.path().string(), Directory::LastLink::refuse);
  ASSERT_TRUE(directory) << directory.error().text;
  auto earlier = moveEarlierBackupSetAside(*directory);
  ASSERT_TRUE(earlier) << earlier.error().text;
  // With no set file present this is a success with an empty path, and the listing below shows
  // that no empty subdirectory was made.
  EXPECT_EQ(earlier->movedTo, "");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"notes.txt"});
}

}  // namespace
