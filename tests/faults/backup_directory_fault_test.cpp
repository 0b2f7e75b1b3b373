// The backup directory under attack and under a failing disk: a directory
// another user could reach is refused before anything is written, the files
// land in the directory that was checked, and the names of the backups are
// synced after the files and before the apply's first statement.

#include <algorithm>
#include <fstream>
#include <map>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <pwd.h>
#include <sys/stat.h>

#include "backupset/backup_set.h"
#include "fault_harness.h"
#include "platform/paths.h"
#include "run_in_process.h"

namespace faults {
namespace {

const std::string finalName = "vehicle_daily_mileage_before.csv.gz";
const std::string candidateName = "vehicle_daily_mileage_source_before.csv.gz";
const std::string finalHeader = "id,vin,stat_date,protocol,source_id,";
const std::string candidateHeader = "id,vin,stat_date,protocol,source_key,";

class BackupDirectoryFault : public FaultTest {
 protected:
  std::string input() const { return dir.write("in.csv", inputText()); }

  // Both backups in `directory` hold what the run wrote: the tables' columns.
  static void expectBackupsIn(const std::filesystem::path& directory) {
    EXPECT_TRUE(gunzipFile((directory / finalName).string()).starts_with(finalHeader)) << directory;
    EXPECT_TRUE(gunzipFile((directory / candidateName).string()).starts_with(candidateHeader)) << directory;
  }
};

mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

std::filesystem::path makeDirectory(const std::filesystem::path& path, mode_t mode) {
  EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  // Set after the umask had its say.
  EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
  return path;
}

TEST_F(BackupDirectoryFault, OnlyAPrivateDirectoryOfTheRunningUserTakesTheBackups) {
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_NE(nobody->pw_uid, ::geteuid());
  // Straight under the sticky /tmp, as the default is; gone before and after.
  const std::filesystem::path fresh = fmt::format("/tmp/z9-backup-dir-test-{}", ::getpid());
  std::filesystem::remove_all(fresh);

  const std::filesystem::path other = makeDirectory(dir.path() / "other", 0700);
  ASSERT_EQ(::chown(other.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const std::filesystem::path open = makeDirectory(dir.path() / "open", 0777);
  const std::filesystem::path group = makeDirectory(dir.path() / "group", 0770);
  const std::filesystem::path target = makeDirectory(dir.path() / "target", 0700);
  const std::filesystem::path link = dir.path() / "link";
  std::filesystem::create_directory_symlink(target, link);
  const std::filesystem::path existing = makeDirectory(dir.path() / "existing", 0700);
  // Longer than any backup, so a leftover tail would break the gzip member.
  const std::string stale(1 << 20, 'x');
  for (const std::string& name : {finalName, candidateName}) {
    std::ofstream((existing / name).string(), std::ios::binary) << stale;
    ASSERT_EQ(::chmod((existing / name).c_str(), 0640), 0);
  }

  struct Case {
    std::string name;
    std::string backupDir;                // as given on the command line
    std::filesystem::path written;        // where backups would land
    std::string error;                    // empty: accepted
    mode_t wantMode = 0;                  // of the directory, when accepted
    mode_t wantFileMode = 0;              // of the backups, when accepted
  };
  const std::vector<Case> cases = {
      {"another user's", other.string(), other, "is not owned by the running user"},
      {"mode 777", open.string(), open, "is writable by group or others"},
      {"mode 770", group.string(), group, "is writable by group or others"},
      {"link to a private directory", link.string(), target, "is a symbolic link"},
      // A trailing separator would make the kernel follow the link.
      {"link, trailing separator", link.string() + "/", target, "is a symbolic link"},
      {"fresh under /tmp", fresh.string(), fresh, "", 0700, 0600},
      // Truncated and rewritten; a file that existed keeps its mode.
      {"existing private directory", existing.string(), existing, "", 0700, 0640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FleetDb db;
    const auto before = db.checksums();
    auto tool = startTool({"-input", input(), "-apply", "-backup-dir", c.backupDir});
    const ProcessOutcome outcome = outcomeOf(tool);
    if (c.error.empty()) {
      EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
      EXPECT_EQ(modeOf(c.written), c.wantMode);
      EXPECT_EQ(modeOf(c.written / finalName), c.wantFileMode);
      EXPECT_EQ(modeOf(c.written / candidateName), c.wantFileMode);
      expectBackupsIn(c.written);
      continue;
    }
    const std::string named = cleanPath(c.backupDir);
    EXPECT_EQ(outcome.err, "backup directory " + named + ": " + c.error + "\n");
    expectOneErrorLine(outcome, "backup directory ");
    EXPECT_TRUE(std::filesystem::is_empty(c.written));
    EXPECT_TRUE(waitUntil([&] { return db.rows("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = 'z9app'").empty(); }));
    EXPECT_EQ(db.checksums(), before);
  }
  std::filesystem::remove_all(fresh);
}

// The directory renamed away and another put in its place while the tool
// waits in the apply's first locking read, after it checked the directory:
// the backups still go to the directory that was checked. The inspection
// and the locking read both read the final table; a lock on the candidate table
// holds the tool in the inspection while a second lock takes the final
// table, so that letting go of the first leaves the apply's first locking
// read, before the backups, waiting.
TEST_F(BackupDirectoryFault, FilesLandInTheDirectoryThatWasChecked) {
  const std::filesystem::path backups = makeDirectory(dir.path() / "backups", 0700);
  const std::filesystem::path checked = dir.path() / "checked";
  FleetDb candidates;
  candidates.exec("LOCK TABLES fleet.vehicle_daily_mileage_source WRITE");
  auto tool = startTool({"-input", input(), "-apply", "-backup-dir", backups.string()});
  FleetDb db;
  ASSERT_TRUE(waitUntil([&] { return toolWaitsIn(db, "COUNT(*) FROM vehicle_daily_mileage_source c", true); }))
      << "the tool never reached the inspection's candidate query";
  FleetDb finals;
  finals.exec("LOCK TABLES fleet.vehicle_daily_mileage WRITE");
  candidates.exec("UNLOCK TABLES");
  EXPECT_TRUE(waitUntil([&] { return toolWaitsIn(db, "INSERT INTO tmp_z9_apply_held", true); }))
      << "the apply's locking reads never waited on the lock";
  std::filesystem::rename(backups, checked);
  makeDirectory(backups, 0777);
  finals.exec("UNLOCK TABLES");

  const ProcessOutcome outcome = outcomeOf(tool);
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
  expectBackupsIn(checked);
  EXPECT_TRUE(std::filesystem::is_empty(backups));
}

// A directory sync that fails, staged through the file layer's sync call,
// with the whole run driven in this process. The failing directory is known
// by the name the kernel gives its descriptor: the run makes it anew.
std::filesystem::path failingDirectory;

int failingDirectorySync(int fd) {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  if (!error && path == failingDirectory) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

// Puts the failing sync in place for its lifetime.
class FailingDirectorySync {
 public:
  FailingDirectorySync() : replaced_(replaceDirectorySync(failingDirectorySync)) {}
  ~FailingDirectorySync() { replaceDirectorySync(replaced_); }
  FailingDirectorySync(const FailingDirectorySync&) = delete;
  FailingDirectorySync& operator=(const FailingDirectorySync&) = delete;

 private:
  DirectorySyncCall replaced_;
};

TEST_F(BackupDirectoryFault, FailedDirectorySyncStopsTheRunBeforeTheApply) {
  struct Case {
    std::string name;
    std::filesystem::path backupDir;  // the run makes it and its parent
    std::filesystem::path failing;    // the directory whose sync fails
  };
  // As the kernel names the descriptors.
  const std::filesystem::path root = std::filesystem::canonical(dir.path());
  const std::vector<Case> cases = {
      {"the backup directory", root / "made1/backups", root / "made1/backups"},
      {"a directory the run made", root / "made2/backups", root / "made2"},
      {"the directory it was made in", root / "made3/backups", root},
  };
  const FailingDirectorySync failing;
  const std::string dsn = testdb::env("TESTDB_APP_DSN");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    failingDirectory = c.failing;
    const ProcessOutcome outcome = runImporterInProcess(
        dir, {"-input", input(), "-apply", "-backup-dir", c.backupDir.string(), "-mysql-dsn", dsn});
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.err, "sync " + c.failing.string() + ": input/output error\n");
    EXPECT_EQ(outcome.out, "");
    // The files were complete; only their names may not have been durable.
    expectBackupsIn(c.backupDir);
    FleetDb db;
    expectTablesUnchanged(db);
  }
}

// Fails the move of the file named `failingRenameName` out of the backup
// directory; a move back, of the files that went before it, succeeds.
std::string failingRenameName;

int failingRename(int fromFd, const char* from, int toFd, const char* to, unsigned int flags) {
  if (from == failingRenameName) {
    errno = EIO;
    return -1;
  }
  return ::renameat2(fromFd, from, toFd, to, flags);
}

// The names and bytes of the regular files of `directory`, and whether it
// holds anything else.
std::map<std::string, std::string> filesIn(const std::filesystem::path& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file()) {
      files[name] = "(not a regular file)";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    files[name] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// A rename that fails at any file of the earlier set: the files that moved
// go back, no file of the new set is written, and the apply never begins.
TEST_F(BackupDirectoryFault, FailedMoveAsideLeavesTheEarlierSetWholeAndWritesNothing) {
  const std::filesystem::path backups = dir.path() / "backups";
  const std::string dsn = testdb::env("TESTDB_APP_DSN");
  const std::vector<std::string> arguments = {"-input", input(), "-apply", "-backup-dir", backups.string(),
                                              "-mysql-dsn", dsn};
  const ProcessOutcome first = runImporterInProcess(dir, arguments);
  ASSERT_EQ(first.exitStatus, 0) << first.err;
  FleetDb db;
  const auto tablesAfterFirst = db.checksums();
  const auto finalsAfterFirst = db.rows("SELECT * FROM fleet.vehicle_daily_mileage WHERE vin LIKE 'FLTVIN%' ORDER BY id");
  const auto candidatesAfterFirst =
      db.rows("SELECT * FROM fleet.vehicle_daily_mileage_source WHERE vin LIKE 'FLTVIN%' ORDER BY id");
  const auto sourceAfterFirst = db.rows("SELECT * FROM fleet.vehicle_data_source WHERE id = 661200");
  const auto earlierSet = filesIn(backups);
  ASSERT_EQ(earlierSet.size(), backupSetNames.size());

  const DirectoryRenameCall replaced = replaceDirectoryRename(failingRename);
  for (const std::string_view name : backupSetNames) {
    SCOPED_TRACE(name);
    failingRenameName = std::string(name);
    const ProcessOutcome second = runImporterInProcess(dir, arguments);
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_EQ(second.err, fmt::format("rename {}/{}: input/output error\n", backups.string(), name));
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(filesIn(backups), earlierSet);
    EXPECT_EQ(db.checksums(), tablesAfterFirst);
    EXPECT_EQ(db.rows("SELECT * FROM fleet.vehicle_daily_mileage WHERE vin LIKE 'FLTVIN%' ORDER BY id"),
              finalsAfterFirst);
    EXPECT_EQ(db.rows("SELECT * FROM fleet.vehicle_daily_mileage_source WHERE vin LIKE 'FLTVIN%' ORDER BY id"),
              candidatesAfterFirst);
    EXPECT_EQ(db.rows("SELECT * FROM fleet.vehicle_data_source WHERE id = 661200"), sourceAfterFirst);
  }
  replaceDirectoryRename(replaced);
}

// The order the kernel saw: the apply's transaction begun, both files
// synced, then the directories that name them, then the apply's first
// write sent to the server.
TEST_F(BackupDirectoryFault, DirectoriesAreSyncedAfterTheFilesAndBeforeTheFirstWrite) {
  // As the kernel names the descriptors.
  const std::filesystem::path root = std::filesystem::canonical(dir.path());
  const std::filesystem::path made = root / "made";
  const std::filesystem::path backups = made / "backups";
  const std::string trace = (root / "trace").string();
  // LeakSanitizer cannot work under ptrace; builds without it ignore this.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string noLeakCheck =
      "ASAN_OPTIONS=" + (sanitizer != nullptr ? std::string(sanitizer) + ":" : std::string()) + "detect_leaks=0";
  auto tool = startTool({"-input", input(), "-apply", "-backup-dir", backups.string()},
                        {"/usr/bin/env", noLeakCheck, "strace", "-f", "-y", "-s", "256", "-o", trace, "-e",
                         "trace=fsync,fdatasync,openat,sendto,write"});
  const ProcessOutcome outcome = outcomeOf(tool);
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;

  std::vector<std::string> lines;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The first line that holds every one of `parts`, or -1.
  const auto firstLine = [&](const std::vector<std::string>& parts) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (std::ranges::all_of(parts, [&](const std::string& part) { return lines[i].find(part) != std::string::npos; })) {
        return static_cast<std::ptrdiff_t>(i);
      }
    }
    return std::ptrdiff_t{-1};
  };
  const auto syncOf = [&](const std::filesystem::path& path) {
    const std::string fd = "<" + path.string() + ">)";
    const std::ptrdiff_t fsync = firstLine({"fsync(", fd});
    return fsync >= 0 ? fsync : firstLine({"fdatasync(", fd});
  };

  // Both files are made through the directory's descriptor.
  for (const std::string& name : {finalName, candidateName}) {
    EXPECT_GE(firstLine({"openat(", "<" + backups.string() + ">, \"" + name + "\"", "O_NOFOLLOW"}), 0) << name;
  }
  const std::ptrdiff_t finalSync = syncOf(backups / finalName);
  const std::ptrdiff_t candidateSync = syncOf(backups / candidateName);
  ASSERT_GE(finalSync, 0);
  ASSERT_GE(candidateSync, 0);
  // The set is read inside the apply's transaction, from the rows it has
  // locked, and is on disk before the apply's first write.
  const std::ptrdiff_t begin = firstLine({"SET TRANSACTION ISOLATION LEVEL"});
  ASSERT_GE(begin, 0) << "the apply's begin is not in the trace";
  EXPECT_LT(begin, std::min(finalSync, candidateSync)) << "the files are written inside the transaction";
  const std::ptrdiff_t firstWrite = firstLine({"UPDATE vehicle_daily_mileage_source c JOIN tmp_z9_apply_deselect"});
  ASSERT_GE(firstWrite, 0) << "the apply's first write is not in the trace";
  EXPECT_TRUE(lines[static_cast<std::size_t>(firstWrite)].find("write(") != std::string::npos ||
              lines[static_cast<std::size_t>(firstWrite)].find("sendto(") != std::string::npos)
      << lines[static_cast<std::size_t>(firstWrite)];
  for (const std::filesystem::path& directory : {backups, made, root}) {
    const std::ptrdiff_t sync = syncOf(directory);
    EXPECT_GT(sync, std::max(finalSync, candidateSync)) << directory;
    EXPECT_LT(sync, firstWrite) << directory;
  }
}

}  // namespace
}  // namespace faults
