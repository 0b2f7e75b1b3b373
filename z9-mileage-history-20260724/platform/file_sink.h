#pragma once
// A file opened for writing, as a ByteSink.

#include <memory>
#include <string>

#include <sys/types.h>

#include "platform/byte_sink.h"
#include "platform/error.h"

// A file opened for writing. Closes on destruction, ignoring errors.
class FileSink final : public ByteSink {
 public:
  // Opens `path` write-only, creating it with `mode` less the process's
  // file-creation mask, or truncating it, which keeps its permission bits.
  // A symbolic link in the file's place is refused, not followed: files are
  // written into shared directories such as /tmp, where another user could
  // plant a link to a file of ours. Fails with "open PATH: REASON" (for the
  // link: "too many levels of symbolic links").
  [[nodiscard]] static Result<std::unique_ptr<FileSink>> create(const std::string& path, mode_t mode);

  // The same for `name` inside the open directory `directoryFd`, so that the
  // file lands in that directory whatever its path names by now; `path`
  // names the file in errors.
  [[nodiscard]] static Result<std::unique_ptr<FileSink>> createAt(int directoryFd, const std::string& name,
                                                                  const std::string& path, mode_t mode);

  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Fails with "write PATH: REASON".
  [[nodiscard]] Status write(std::span<const char> data) override;

  // Sets the file's permission bits to exactly `mode`, whatever the umask
  // took from them at creation. Fails with "chmod PATH: REASON".
  [[nodiscard]] Status changeMode(mode_t mode);

  // Waits until the file's data is on stable storage. Fails with
  // "sync PATH: REASON".
  [[nodiscard]] Status sync();

  // Fails with "close PATH: REASON". Once closed, every call fails with the
  // reason "file already closed".
  [[nodiscard]] Status close();

 private:
  FileSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_;
  std::string path_;
};
