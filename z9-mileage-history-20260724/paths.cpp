/*
 * Normalises path text without touching the file system, and creates directories from the top
 * down. joinPath leaves all tidying to cleanPath. makeDirectories takes its path as given and
 * calls itself for the parent before making the last element.
 */
#include "paths.h"

#include <cerrno>
#include <vector>

#include <sys/stat.h>

#include "system_error.h"

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> kept;
  std::size_t leadingParents = 0;  // ".." a relative path cannot resolve
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(at, end - at);
    at = end + 1;
    if (element.empty() || element == ".") continue;
    // "a/../../b" drops a, counts one leading parent and gives "../b"; under a root the surplus
    // ".." vanishes, so "/../b" gives "/b".
    if (element == "..") {
      if (!kept.empty()) {
        kept.pop_back();
      } else if (!rooted) {
        ++leadingParents;
      }
      continue;
    }
    kept.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < leadingParents; ++i) out += out.empty() || out == "/" ? ".." : "/..";
  for (const std::string_view element : kept) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += element;
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::string_view directory, std::string_view name) {
  if (directory.empty()) return cleanPath(name);
  std::string joined(directory);
  joined += '/';
  joined += name;
  return cleanPath(joined);
}

Status makeDirectories(const std::string& path, mode_t mode) {
  struct stat info {};
  // stat follows symbolic links, so a link to a directory is accepted here.
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return failure(systemError("mkdir", path, ENOTDIR));
  }
  // Parents first; a trailing separator names the same directory.
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  // The recursion ends at a path without a slash or with its last one at index 0, as in "/a",
  // whose parent is the root.
  const std::size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    if (auto parent = makeDirectories(path.substr(0, slash), mode); !parent) return parent;
  }
  if (::mkdir(path.c_str(), mode) == 0) return {};
  // Saved first, because a failing lstat would overwrite errno.
  const int error = errno;
  // Someone may have made it in between; a directory is all we need.
  if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return failure(systemError("mkdir", path, error));
}
