#pragma once
// Path names and directories as the backups need them.

#include <string>
#include <string_view>
#include <sys/types.h>

#include "error.h"

// The shortest path with the same meaning, by lexical rules only: repeated
// separators become one, "." elements go, ".." removes the element before
// it (and stays at the front of a relative path), and no separator is left
// at the end. The empty path is ".".
[[nodiscard]] std::string cleanPath(std::string_view path);

// `directory` and `name` with one separator between them, cleaned.
[[nodiscard]] std::string joinPath(std::string_view directory, std::string_view name);

// Creates `path` and every missing parent with `mode` (less the umask). An
// existing directory is used as it is; anything else in its place fails with
// "mkdir PATH: not a directory".
[[nodiscard]] Status makeDirectories(const std::string& path, mode_t mode);
