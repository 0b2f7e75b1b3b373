#include "backupset/backup_writer.h"

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "platform/csv_writer.h"
#include "platform/file_sink.h"
#include "platform/gzip_writer.h"
#include "platform/hashing_sink.h"
#include "platform/sha256.h"
#include "backupset/backup_values.h"
#include "status/progress.h"

namespace {

// Owner-only: the rows may be personal data, and the default backup
// directory is under /tmp.
constexpr mode_t backupFileMode = 0600;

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

// The spelling of NULL the set's current format gives the file `fileName`.
NullSpelling nullSpellingOfFile(std::string_view fileName) {
  for (const BackupSetFile& file : backupSetFiles) {
    if (file.name == fileName) return nullSpellingOf(file.role, manifestFormatVersion);
  }
  return NullSpelling::sharedWithText;
}

}  // namespace

Result<BackupFileFacts> backupQuery(const Deadline& deadline, Connection& connection,
                                    const Directory& directory, std::string_view fileName,
                                    std::string_view query, std::optional<mode_t> keptMode) {
  auto hash = Sha256::create();
  if (!hash) return failure(hash.error());
  // Declared first so that the result closes last, after the file.
  auto rows = connection.query(deadline, query);
  if (!rows) return failure(rows.error());
  const std::vector<Column>& columns = rows->columns();

  auto file = directory.createFile(fileName, backupFileMode);
  if (!file) return failure(file.error());
  if (keptMode) {
    if (auto kept = (*file)->changeMode(*keptMode); !kept) return failure(kept.error());
  }
  HashingSink hashed(**file, *hash);
  auto gzip = GzipWriter::create(hashed);
  if (!gzip) return failure(gzip.error());
  CsvWriter csv([&compressor = **gzip](std::string_view bytes) {
    return compressor.write(std::span<const char>(bytes.data(), bytes.size()));
  });
  const ReleaseChain release(csv, **gzip, **file);

  std::vector<std::string_view> fields;
  fields.reserve(columns.size());
  for (const Column& column : columns) fields.emplace_back(column.name);
  if (auto written = csv.writeRecord(std::span<const std::string_view>(fields)); !written) {
    return failure(written.error());
  }

  BackupFileFacts facts;
  const NullSpelling spelling = nullSpellingOfFile(fileName);
  // One scratch text per column holds the converted values of the current
  // row; the others are viewed in the row itself.
  std::vector<std::string> scratch(columns.size());
  while (rows->next()) {
    const std::span<const Value> values = rows->values();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      auto text = backupFieldText(columns[i], values[i], scratch[i], spelling);
      if (!text) return failure(text.error());
      fields[i] = *text;
    }
    if (auto written = csv.writeRecord(std::span<const std::string_view>(fields)); !written) {
      return failure(written.error());
    }
    ++facts.rows;
    progressRow();
  }
  if (auto ended = rows->error(); !ended) return failure(ended.error());

  // The writer keeps the first failure of any write, this flush's included.
  (void)csv.flush();
  if (auto state = csv.error(); !state) return failure(state.error());
  if (auto closed = (*gzip)->close(); !closed) return failure(closed.error());
  if (auto synced = (*file)->sync(); !synced) return failure(synced.error());
  facts.sha256 = hash->hexDigest();
  return facts;
}
