#include "reconciliation/backup.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "reconciliation/backup_values.h"
#include "platform/file_sink.h"
#include "platform/csv_writer.h"
#include "platform/gzip_writer.h"
#include "status/progress.h"

const std::string_view finalBackupQuery =
    "SELECT m.* FROM vehicle_daily_mileage m "
    "JOIN tmp_z9_mileage_import s ON s.vin = m.vin AND s.stat_date = m.stat_date "
    "WHERE m.protocol = 'JT808' "
    "ORDER BY m.vin, m.stat_date";

const std::string_view candidateBackupQuery =
    "SELECT c.* FROM vehicle_daily_mileage_source c "
    "JOIN tmp_z9_mileage_import s ON s.vin = c.vin AND s.stat_date = c.stat_date "
    "WHERE c.protocol = 'JT808' "
    "ORDER BY c.vin, c.stat_date, c.source_key";

namespace {

// Owner-only: the rows may be personal data, and the default backup
// directory is under /tmp.
constexpr mode_t backupFileMode = 0600;
constexpr mode_t backupDirectoryMode = 0700;

Error refused(std::string_view path, std::string_view reason) {
  return Error{fmt::format("backup directory {}: {}", path, reason)};
}

bool isSymbolicLink(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The directory `path` was made in, by the same lexical rules as cleanPath.
std::string parentOf(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const std::size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : cleanPath(path.substr(0, slash));
}

// Releases the output chain on every way out, in the order that leaves a
// readable file behind a failure: the buffered CSV text into the gzip
// writer, the gzip trailer, then the file. Errors are ignored; on success
// the flush and the close have already run and repeat as no-ops.
class ReleaseChain {
 public:
  ReleaseChain(CsvWriter& csv, GzipWriter& gzip, FileSink& file)
      : csv_(csv), gzip_(gzip), file_(file) {}
  ~ReleaseChain() {
    (void)csv_.flush();
    (void)gzip_.close();
    (void)file_.close();
  }
  ReleaseChain(const ReleaseChain&) = delete;
  ReleaseChain& operator=(const ReleaseChain&) = delete;

 private:
  CsvWriter& csv_;
  GzipWriter& gzip_;
  FileSink& file_;
};

}  // namespace

Result<BackupDirectory> BackupDirectory::prepare(const std::string& path) {
  // Checked and opened by its cleaned name, the one the report gives the
  // files under; a trailing separator would make the open follow a link.
  const std::string name = cleanPath(path);
  if (isSymbolicLink(name)) return failure(refused(name, "is a symbolic link"));
  auto made = makeDirectories(path, backupDirectoryMode);
  if (!made) return failure(made.error());
  auto directory = openOwnBackupDirectory(name);
  if (!directory) return failure(directory.error());
  return BackupDirectory(std::move(*directory), std::move(*made));
}

Result<Directory> openOwnBackupDirectory(const std::string& path) {
  const std::string name = cleanPath(path);
  auto directory = Directory::open(name, Directory::LastLink::refuse);
  if (!directory) {
    if (isSymbolicLink(name)) return failure(refused(name, "is a symbolic link"));
    return failure(directory.error());
  }
  auto info = directory->status();
  if (!info) return failure(info.error());
  if (info->st_uid != ::geteuid()) return failure(refused(name, "is not owned by the running user"));
  if ((info->st_mode & (S_IWGRP | S_IWOTH)) != 0) return failure(refused(name, "is writable by group or others"));
  return directory;
}

Status BackupDirectory::sync() const {
  if (auto synced = directory_.sync(); !synced) return synced;
  std::vector<std::string> done = {directory_.path()};
  const auto syncByName = [&done](const std::string& name) -> Status {
    if (std::find(done.begin(), done.end(), name) != done.end()) return {};
    done.push_back(name);
    // Only the backup directory itself is held to the checks; a link above
    // it leads to the directory whose entries need syncing.
    auto directory = Directory::open(name, Directory::LastLink::follow);
    if (!directory) return failure(directory.error());
    return directory->sync();
  };
  for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
    if (auto synced = syncByName(cleanPath(*made)); !synced) return synced;
    if (auto synced = syncByName(parentOf(*made)); !synced) return synced;
  }
  return {};
}

Status backupQuery(const Deadline& deadline, Connection& connection, const Directory& directory,
                   std::string_view fileName, std::string_view query) {
  // Declared first so that the result closes last, after the file.
  auto rows = connection.query(deadline, query);
  if (!rows) return failure(rows.error());
  const std::vector<Column>& columns = rows->columns();

  auto file = directory.createFile(fileName, backupFileMode);
  if (!file) return failure(file.error());
  auto gzip = GzipWriter::create(**file);
  if (!gzip) return failure(gzip.error());
  CsvWriter csv([&compressor = **gzip](std::string_view bytes) {
    return compressor.write(std::span<const char>(bytes.data(), bytes.size()));
  });
  const ReleaseChain release(csv, **gzip, **file);

  std::vector<std::string_view> fields;
  fields.reserve(columns.size());
  for (const Column& column : columns) fields.emplace_back(column.name);
  if (auto written = csv.writeRecord(std::span<const std::string_view>(fields)); !written) {
    return written;
  }

  // One scratch text per column holds the converted values of the current
  // row; the others are viewed in the row itself.
  std::vector<std::string> scratch(columns.size());
  while (rows->next()) {
    const std::span<const Value> values = rows->values();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      auto text = backupFieldText(columns[i], values[i], scratch[i]);
      if (!text) return failure(text.error());
      fields[i] = *text;
    }
    if (auto written = csv.writeRecord(std::span<const std::string_view>(fields)); !written) {
      return written;
    }
    progressRow();
  }
  if (auto ended = rows->error(); !ended) return ended;

  // The writer keeps the first failure of any write, this flush's included.
  (void)csv.flush();
  if (auto state = csv.error(); !state) return state;
  if (auto closed = (*gzip)->close(); !closed) return closed;
  return (*file)->sync();
}
