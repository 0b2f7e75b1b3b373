#include "backupset/earlier_backup_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/time.h>

#include "backupset/backup_set.h"
#include "temp_dir.h"

namespace {

// 2026-07-28 02:15:00 UTC and one hour later.
constexpr std::time_t applied = 1785204900;
constexpr std::time_t later = applied + 3600;

void touch(const std::string& path, std::time_t when) {
  const struct timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

std::vector<std::string> namesIn(const std::filesystem::path& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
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
    touch(dir.write(stagedRowsName, "staged"), later);
    if (c.withManifest) touch(dir.write(manifestName, "{}"), applied);
    dir.write("notes.txt", "the operator's own");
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
    EXPECT_EQ(info.st_mode & 077, 0u);
    EXPECT_EQ(earlier->modeOf(finalBackupName), mode_t{0640});
    EXPECT_FALSE(earlier->modeOf(candidateBackupName));
  }
}

TEST(EarlierBackupSet, NothingMovesWhenNoFileOfASetIsThere) {
  TempDir dir;
  dir.write("notes.txt", "the operator's own");
  auto directory = Directory::open(dir.path().string(), Directory::LastLink::refuse);
  ASSERT_TRUE(directory) << directory.error().text;
  auto earlier = moveEarlierBackupSetAside(*directory);
  ASSERT_TRUE(earlier) << earlier.error().text;
  EXPECT_EQ(earlier->movedTo, "");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"notes.txt"});
}

}  // namespace
