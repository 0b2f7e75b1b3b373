// Files the run cannot read or write: each run ends with one error line
// before the apply begins, and no table changes.

#include <sys/socket.h>
#include <sys/un.h>

#include "fault_harness.h"

namespace faults {
namespace {

class FileFault : public FaultTest {};

// A unix socket in a file's place: open() fails for every user, root too.
std::string socketAt(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  EXPECT_LT(text.size(), sizeof address.sun_path);
  text.copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << text;
  ::close(fd);
  return text;
}

TEST_F(FileFault, UnreadableInputs) {
  const std::string input = dir.write("in.csv", inputText());
  const std::string folder = (dir.path() / "folder").string();
  std::filesystem::create_directory(folder);
  const std::string socket = socketAt(dir.path() / "sock.csv");
  const std::string gzip = gzipBytes(inputText());
  const std::string truncated = dir.write("cut.csv.gz", std::string_view(gzip).substr(0, gzip.size() / 2));
  const std::string headerOnly = dir.write("header.csv.gz", std::string_view(gzip).substr(0, 6));

  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"-input", folder}, "read " + folder + ": is a directory"},
      {{"-input", socket}, "open " + socket + ": no such device or address"},
      {{"-input", truncated}, "unexpected EOF"},
      {{"-input", headerOnly}, "unexpected EOF"},
      {{"-input", input, "-mapping-csv", folder}, "read " + folder + ": is a directory"},
      {{"-input", input, "-mapping-csv", socket}, "open " + socket + ": no such device or address"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"-apply", "-backup-dir", (dir.path() / "backups").string()});
    auto tool = startTool(arguments);
    const ProcessOutcome outcome = outcomeOf(tool);
    EXPECT_EQ(outcome.exitStatus, 1) << c.error;
    EXPECT_EQ(outcome.err, c.error + "\n");
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "backups"));
  FleetDb db;
  expectTablesUnchanged(db);
}

// Root ignores permission bits, so the backups are made unwritable in other
// ways: a directory in a backup file's place, or a file-size limit of zero
// on the tool's process (with SIGXFSZ ignored, a write fails with EFBIG).
TEST_F(FileFault, UnwritableBackupsStopTheRunBeforeTheApply) {
  const std::string input = dir.write("in.csv", inputText());
  struct Case {
    std::string name;
    std::string blockedFile;  // made a directory
    std::vector<std::string> wrapper;
    std::string error;
  };
  const std::string finalName = "vehicle_daily_mileage_before.csv.gz";
  const std::string candidateName = "vehicle_daily_mileage_source_before.csv.gz";
  const std::vector<Case> cases = {
      {"final", finalName, {}, "backup final rows: open {dir}/" + finalName + ": is a directory"},
      {"candidates", candidateName, {}, "backup candidate rows: open {dir}/" + candidateName + ": is a directory"},
      {"limit", "", {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$@\"", "sh"},
       "backup final rows: write {dir}/" + finalName + ": file too large"},
  };
  for (const Case& c : cases) {
    const std::filesystem::path backups = dir.path() / c.name;
    std::filesystem::create_directory(backups);
    if (!c.blockedFile.empty()) std::filesystem::create_directory(backups / c.blockedFile);
    auto tool = startTool({"-input", input, "-apply", "-backup-dir", backups.string()}, c.wrapper);
    const ProcessOutcome outcome = outcomeOf(tool);
    std::string error = c.error;
    error.replace(error.find("{dir}"), 5, backups.string());
    EXPECT_EQ(outcome.exitStatus, 1) << c.name;
    EXPECT_EQ(outcome.err, error + "\n") << c.name;
    EXPECT_EQ(outcome.out, "") << c.name;
  }
  FleetDb db;
  expectTablesUnchanged(db);
}

}  // namespace
}  // namespace faults
