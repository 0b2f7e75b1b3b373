#pragma once
// Writing a whole buffer to a descriptor that may be non-blocking: a process
// manager or a pipe can hand the tool a standard output or error set up that
// way.

#include <string_view>

#include "platform/error.h"

// Writes all of `data` to `fd`. Retries after a signal and, when a
// non-blocking descriptor has no room, waits until it is writable. Returns 0,
// or the errno of the write or wait that failed, after which part of `data`
// may have been written.
[[nodiscard]] int writeAll(int fd, std::string_view data);

// Writes the whole document to standard output as writeAll does; fails with
// "write /dev/stdout: REASON".
[[nodiscard]] Status writeStdout(std::string_view document);
