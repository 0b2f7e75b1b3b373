/*
 * Checks that cleaning and joining reduce a path by its text, and that makeDirectories creates
 * missing parents, leaves an existing directory's mode alone and names the path that blocks it.
 */
#include "paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "temp_dir.h"

namespace {

TEST(Paths, CleanAndJoin) {
  struct Case {
    std::string directory;
    std::string name;
    std::string want;
  };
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
  // A .. removes the name before it, stays when a relative path has none left (x/../.. gives ..)
  // and vanishes at the root. An empty directory joins to the bare name, although cleanPath turns
  // it into a dot.
  for (const Case& c : cases) EXPECT_EQ(joinPath(c.directory, c.name), c.want) << c.directory;
  EXPECT_EQ(cleanPath(""), ".");
  EXPECT_EQ(cleanPath("a/.."), ".");
  EXPECT_EQ(cleanPath("//"), "/");
}

TEST(Paths, MakeDirectoriesWithParents) {
  TempDir dir;
  const std::string deep = (dir.path() / "a/b/c/").string();
  ASSERT_TRUE(makeDirectories(deep, 0700));
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "a/b").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The umask can be read only by setting it, so it is set to 0 and put back at once. With 022 the
  // result is 0700 & ~022 = 0700. Looking at a/b shows that parents get the mode too.
  EXPECT_EQ(info.st_mode & 0777, 0700 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
  // An existing directory is used as it is.
  ASSERT_EQ(::chmod((dir.path() / "a").c_str(), 0755), 0);
  EXPECT_TRUE(makeDirectories((dir.path() / "a").string(), 0700));
  ASSERT_EQ(::stat((dir.path() / "a").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755);
}

TEST(Paths, MakeDirectoriesFailures) {
  TempDir dir;
  const std::string file = dir.write("taken", "x");
  auto taken = makeDirectories(file, 0700);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text, "mkdir " + file + ": not a directory");
  auto below = makeDirectories(file + "/sub", 0700);
  ASSERT_FALSE(below);
  // The message names the file in the way, not the sub path that was asked for.
  EXPECT_EQ(below.error().text, "mkdir " + file + ": not a directory");
}

}  // namespace
