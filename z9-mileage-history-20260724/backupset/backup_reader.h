#pragma once
// Reads one backup file of an apply back: a gzip member of CSV text whose
// first record names the table's columns and whose further records are the
// rows in the form backup_values.h writes, in the order of the backup query
// (vin, stat_date and, for candidate rows, source_key).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_source.h"
#include "platform/csv_reader.h"
#include "platform/error.h"
#include "platform/paths.h"

class BackupFile {
 public:
  // Opens the file `name` in `directory` (a symbolic link in its place is
  // refused), which must be gzip-compressed, and reads the header.
  // Failures read "LABEL PATH: REASON" with REASON as the file system, gzip
  // or CSV reader words it ("unexpected EOF" for a cut-off file), or "no
  // header row" for an empty one.
  [[nodiscard]] static Result<BackupFile> open(std::string label, const Directory& directory,
                                                     std::string_view name);
  // The same for bytes already opened: `raw` is the file's content, still
  // compressed; `path` names it in errors.
  [[nodiscard]] static Result<BackupFile> read(std::string label, std::string path,
                                               std::unique_ptr<ByteSource> raw);

  BackupFile(BackupFile&&) noexcept = default;
  BackupFile& operator=(BackupFile&&) noexcept = default;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] const std::vector<std::string>& header() const { return header_; }

  // The record at the front, not yet taken; null at the clean end of the
  // file. Fails as open() does, e.g. for a file cut off after a few rows.
  [[nodiscard]] Result<const std::vector<std::string>*> peek();
  // Takes the front record; valid after a peek() that returned one.
  [[nodiscard]] std::vector<std::string> take() {
    loaded_ = false;
    return std::move(front_);
  }

  // The data records read so far, the header not counted: at the clean end
  // of the file, all of them.
  [[nodiscard]] std::int64_t records() const { return records_; }

  // An error about this file: "LABEL PATH: TEXT".
  [[nodiscard]] Error error(std::string_view text) const;

 private:
  BackupFile(std::string label, std::string path) : label_(std::move(label)), path_(std::move(path)) {}

  std::string label_;
  std::string path_;
  std::unique_ptr<ByteSource> source_;
  std::unique_ptr<CsvReader> reader_;
  std::vector<std::string> header_;
  std::vector<std::string> front_;
  std::int64_t records_ = -1;  // the header is the first record
  bool loaded_ = false;
  bool ended_ = false;
};
