#pragma once
// A file opened for reading, as a ByteSource. Closes on destruction.

#include <memory>
#include <string>

#include <sys/stat.h>

#include "platform/byte_source.h"

// Whether opening a file may wait: a FIFO in a file's place makes an open
// for reading wait for a writer, unless it opens without blocking.
enum class OpenWait { mayBlock, never };

class FileSource final : public ByteSource {
 public:
  // Fails with "open PATH: REASON".
  [[nodiscard]] static Result<std::unique_ptr<FileSource>> open(const std::string& path);
  // Opens `name` inside the open directory `directoryFd`, refusing a
  // symbolic link in its place; `path` names it in errors.
  [[nodiscard]] static Result<std::unique_ptr<FileSource>> openAt(int directoryFd, const std::string& name,
                                                                  const std::string& path,
                                                                  OpenWait wait = OpenWait::mayBlock);

  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Fails with "read PATH: REASON".
  [[nodiscard]] Result<std::size_t> read(std::span<char> buffer) override;

  // The open file's type, owner and mode. Fails with "stat PATH: REASON".
  [[nodiscard]] Result<struct stat> status() const;

  // Reads from the first byte again. Fails with "seek PATH: REASON".
  [[nodiscard]] Status rewind();

 private:
  FileSource(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_;
  std::string path_;
};
