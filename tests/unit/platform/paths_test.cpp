/*
 * Covers path cleaning and joining, the creation of nested directories, and Directory, which holds
 * a directory open and works on entries inside it. Apart from the pure text cases, each test works
 * in its own TempDir and checks the result on the real file system. Several tests rename, replace
 * or lock the directory between calls to show that operations follow the opened directory and not
 * its path. Error texts are compared in full, which also fixes the path they name.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "temp_dir.h"

namespace {

TEST(Paths, CleanAndJoin) {
  struct Case {
    std::string directory;
    std::string name;
    std::string want;
  };
  // Cleaning works on the text alone. A ".." at the root is dropped, while one that leads out of a
  // relative path is kept: in x/../.. the first cancels x and the second remains, giving
  // ../a.csv.gz. An empty directory and "." add no prefix to the name.
  const Case cases[] = {
      {"/tmp/z9-gps-quarterly-backup-20260728", "a.csv.gz", "/tmp/z9-gps-quarterly-backup-20260728/a.csv.gz"},
      {"/tmp/backup/", "a.csv.gz", "/tmp/backup/a.csv.gz"},
      {"/tmp//backup///", "a.csv.gz", "/tmp/backup/a.csv.gz"},
      {"/tmp/./backup/.", "a.csv.gz", "/tmp/backup/a.csv.gz"},
      {"/tmp/x/../backup", "a.csv.gz", "/tmp/backup/a.csv.gz"},
      {"/../..", "a.csv.gz", "/a.csv.gz"},
      {"backup", "a.csv.gz", "backup/a.csv.gz"},
      {"./backup/", "a.csv.gz", "backup/a.csv.gz"},
      {"../../backup", "a.csv.gz", "../../backup/a.csv.gz"},
      {"x/../..", "a.csv.gz", "../a.csv.gz"},
      {"", "a.csv.gz", "a.csv.gz"},
      {".", "a.csv.gz", "a.csv.gz"},
      {"/", "a.csv.gz", "/a.csv.gz"},
  };
  for (const Case& c : cases) EXPECT_EQ(joinPath(c.directory, c.name), c.want) << c.directory;
  EXPECT_EQ(cleanPath(""), ".");
  EXPECT_EQ(cleanPath("a/.."), ".");
  EXPECT_EQ(cleanPath("//"), "/");
}

TEST(Paths, MakeDirectoriesWithParents) {
  TempDir dir;
  // The trailing slash is deliberate input: the last path returned below must still carry it.
  const std::string deep = (dir.path() / "a/b/c/").string();
  auto made = makeDirectories(deep, 0700);
  ASSERT_TRUE(made) << made.error().text;
  // Outermost first, named as prefixes of the path given.
  EXPECT_EQ(*made, (std::vector<std::string>{(dir.path() / "a").string(), (dir.path() / "a/b").string(), deep}));
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "a/b").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The mask can only be read by setting it, so the lambda sets 0 and at once puts the old value
  // back. With a mask of 022 the expected mode is 0700.
  EXPECT_EQ(info.st_mode & 0777, 0700 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
  // An existing directory is used as it is.
  ASSERT_EQ(::chmod((dir.path() / "a").c_str(), 0755), 0);
  auto existing = makeDirectories((dir.path() / "a").string(), 0700);
  ASSERT_TRUE(existing);
  // An empty list means that nothing was created. The directory also keeps 0755 although 0700 was
  // asked for.
  EXPECT_TRUE(existing->empty());
  ASSERT_EQ(::stat((dir.path() / "a").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755);
}

TEST(Paths, MakeDirectoriesFailures) {
  TempDir dir;
  const std::string file = dir.write("taken", "x");
  auto taken = makeDirectories(file, 0700);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text, "mkdir " + file + ": not a directory");
  // With a file in the middle of the path, the error names that file and not the full path that
  // was asked for.
  auto below = makeDirectories(file + "/sub", 0700);
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().text, "mkdir " + file + ": not a directory");
}

// Renamed away and replaced after the open: a file made through the open
// directory lands in the directory that was opened.
TEST(Directory, FilesLandInTheOpenedDirectory) {
  TempDir dir;
  const std::filesystem::path opened = dir.path() / "opened";
  std::filesystem::create_directory(opened);
  auto directory = Directory::open(opened.string(), Directory::LastLink::refuse);
  ASSERT_TRUE(directory) << directory.error().text;
  // The opened directory now has another name, and an empty new one takes over its old path.
  // Looking the path up again would reach the wrong one.
  std::filesystem::rename(opened, dir.path() / "moved");
  std::filesystem::create_directory(opened);

  auto file = directory->createFile("f.csv.gz", 0600);
  ASSERT_TRUE(file) << file.error().text;
  // The length of 3 leaves out the literal's closing zero byte.
  ASSERT_TRUE((*file)->write(std::span<const char>("abc", 3)));
  ASSERT_TRUE((*file)->close());
  EXPECT_TRUE(std::filesystem::is_empty(opened));
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "moved/f.csv.gz"), 3u);

  // Errors name the file by the directory's path.
  std::filesystem::create_directory(dir.path() / "moved/taken");
  auto taken = directory->createFile("taken", 0600);
  ASSERT_FALSE(taken);
  // The message uses the path given at the open, although the entry now lies under "moved".
  EXPECT_EQ(taken.error().text, "open " + opened.string() + "/taken: is a directory");
}

TEST(Directory, LinkInItsPlaceIsFollowedOnlyWhenAsked) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "target");
  const std::string link = (dir.path() / "link").string();
  std::filesystem::create_directory_symlink(dir.path() / "target", link);
  auto refused = Directory::open(link, Directory::LastLink::refuse);
  ASSERT_FALSE(refused);
  // A refused link gives the same error as any other entry that is not a directory, even though
  // its target is one.
  EXPECT_EQ(refused.error().text, "open " + link + ": not a directory");
  auto followed = Directory::open(link, Directory::LastLink::follow);
  ASSERT_TRUE(followed) << followed.error().text;
  // The path stays the one given, not the target of the link.
  EXPECT_EQ(followed->path(), link);
}

int syncFailsWithEio(int) {
  // The error text of a failed sync is made from errno, so it has to be set along with the -1.
  errno = EIO;
  return -1;
}

// Counts every call. Only the first is interrupted; later ones run the real fsync.
int interruptedSyncs = 0;
int syncInterruptedOnce(int fd) {
  if (interruptedSyncs++ == 0) {
    errno = EINTR;
    return -1;
  }
  return ::fsync(fd);
}

TEST(Directory, SyncThroughTheReplaceableCall) {
  TempDir dir;
  auto directory = Directory::open(dir.path().string(), Directory::LastLink::refuse);
  ASSERT_TRUE(directory) << directory.error().text;
  ASSERT_TRUE(directory->sync());

  // Replacing the call returns the previous one, which is kept so it can be put back. The results
  // are only stored until then, because a failing ASSERT returns at once and would leave the
  // replacement in force for later tests.
  const DirectorySyncCall fsyncCall = replaceDirectorySync(syncFailsWithEio);
  auto failed = directory->sync();
  replaceDirectorySync(syncInterruptedOnce);
  auto retried = directory->sync();
  EXPECT_EQ(replaceDirectorySync(fsyncCall), syncInterruptedOnce);

  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "sync " + dir.path().string() + ": input/output error");
  EXPECT_TRUE(retried);
  // One sync() made both calls: the interrupted one and the retry that succeeded.
  EXPECT_EQ(interruptedSyncs, 2);
}

}  // namespace

namespace {

TEST(Directory, LockIsExclusiveBetweenOpensAndEndsWithTheObject) {
  TempDir dir;
  auto first = Directory::open(dir.path().string(), Directory::LastLink::refuse);
  ASSERT_TRUE(first) << first.error().text;
  // The outer result tells whether the attempt itself worked, the inner bool whether the lock was
  // obtained. A lock held elsewhere is therefore not an error.
  auto locked = first->tryLock();
  ASSERT_TRUE(locked) << locked.error().text;
  EXPECT_TRUE(*locked);
  {
    // Opening the same directory again in the same process is enough to be refused, so the lock
    // belongs to the open directory and not to the process.
    auto second = Directory::open(dir.path().string(), Directory::LastLink::refuse);
    ASSERT_TRUE(second) << second.error().text;
    auto refused = second->tryLock();
    ASSERT_TRUE(refused) << refused.error().text;
    EXPECT_FALSE(*refused);
  }
  *first = std::move(*Directory::open(dir.path().string(), Directory::LastLink::refuse));
  // The assignment above dropped the first open directory and its lock with it. Its replacement
  // never asked for the lock, so a further open must get it.
  auto again = Directory::open(dir.path().string(), Directory::LastLink::refuse);
  ASSERT_TRUE(again) << again.error().text;
  auto relocked = again->tryLock();
  ASSERT_TRUE(relocked) << relocked.error().text;
  EXPECT_TRUE(*relocked);
}

TEST(Directory, EntriesAreStatedMadeAndMovedThroughTheOpenDirectory) {
  TempDir dir;
  auto directory = Directory::open(dir.path().string(), Directory::LastLink::refuse);
  ASSERT_TRUE(directory) << directory.error().text;
  dir.write("a.csv.gz", "abc");

  // A missing entry is a success with an empty value; an error is left for a lookup that fails.
  auto absent = directory->entryStatus("missing");
  ASSERT_TRUE(absent) << absent.error().text;
  EXPECT_FALSE(*absent);
  auto present = directory->entryStatus("a.csv.gz");
  ASSERT_TRUE(present) << present.error().text;
  ASSERT_TRUE(*present);
  EXPECT_EQ((*present)->st_size, 3);

  auto made = directory->makeSubdirectory("sub", 0700);
  ASSERT_TRUE(made) << made.error().text;
  ASSERT_TRUE(*made);
  EXPECT_EQ((*made)->path(), (dir.path() / "sub").string());
  // A name already in use is reported as an empty value too, so the caller can tell it from a
  // failure and try another name.
  auto taken = directory->makeSubdirectory("sub", 0700);
  ASSERT_TRUE(taken) << taken.error().text;
  EXPECT_FALSE(*taken);

  // The double dereference unwraps the result and then the optional, giving the subdirectory as
  // the target of the move.
  ASSERT_TRUE(directory->moveEntry("a.csv.gz", **made));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.csv.gz"));
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "sub/a.csv.gz"), 3u);

  // A file of the same name in the target is never replaced.
  dir.write("a.csv.gz", "newer");
  // The new file has 5 bytes and the one in the target 3, so the size checked below shows which of
  // them survived. The error names the source path.
  auto refused = directory->moveEntry("a.csv.gz", **made);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "rename " + (dir.path() / "a.csv.gz").string() + ": file exists");
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "sub/a.csv.gz"), 3u);
}

}  // namespace
