/*
 * Streams a gzip-compressed CSV file one record at a time, holding at most one record ahead.
 * Opening stacks the CSV reader on the decompressor and consumes the header through the same
 * peek() and take() pair that callers then alternate for the rows.
 */
#include "backupset/backup_reader.h"

#include "platform/file_source.h"
#include "platform/gzip_source.h"

Error BackupFile::error(std::string_view text) const {
  return Error{label_ + " " + path_ + ": " + std::string(text)};
}

Result<BackupFile> BackupFile::open(std::string label, const Directory& directory, std::string_view name) {
  auto raw = directory.openFile(name);
  // The file system's error already names the path.
  if (!raw) return failure(label + ": " + raw.error().text);
  return read(std::move(label), joinPath(directory.path(), name), std::move(*raw));
}

Result<BackupFile> BackupFile::read(std::string label, std::string path, std::unique_ptr<ByteSource> raw) {
  BackupFile file(std::move(label), std::move(path));
  auto gzip = GzipSource::open(std::move(raw));
  if (!gzip) return failure(file.error(gzip.error().text));
  // On the heap, so the source the CSV reader draws from keeps its address when the BackupFile is
  // moved.
  file.source_ = std::move(*gzip);
  // The writer ends records with LF alone and writes a value's CR LF as it
  // is: every CR is data.
  file.reader_ = std::make_unique<CsvReader>(*file.source_, LineEnds::lfOnly);
  auto first = file.peek();
  if (!first) return failure(first.error());
  if (*first == nullptr) return failure(file.error("no header row"));
  file.header_ = file.take();
  return file;
}

Result<const std::vector<std::string>*> BackupFile::peek() {
  // Repeated calls without take() return the same record and count it once.
  if (loaded_) return &front_;
  if (ended_) return nullptr;
  auto more = reader_->next();
  if (!more) return failure(error(more.error().text));
  if (!*more) {
    ended_ = true;
    return nullptr;
  }
  const auto fields = reader_->fields();
  front_.assign(fields.begin(), fields.end());
  loaded_ = true;
  // Starts at -1, so the header makes it 0 and a file with two rows ends at 2.
  ++records_;
  return &front_;
}
