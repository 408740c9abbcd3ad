/*
 * Creates a folder chain by recursion: MakeDirectories first recurses to the nearest existing
 * ancestor, then creates each missing level on the way back. Failures come back as FileCallError
 * texts.
 */
#include "base/filesystem.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

namespace korvane::base {

Error FileCallError(std::string_view call, const std::string& path, int error_number) {
  return Error(fmt::format("{} {}: {}", call, path, std::strerror(error_number)));
}

Status MakeDirectories(const std::string& path, mode_t mode) {
  struct stat info{};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return Fail(FileCallError("mkdir", path, ENOTDIR));
  }
  // Recursion stops at a root, whose parent is itself ("/"), or at a bare name, whose parent is
  // empty.
  const std::string parent = std::filesystem::path(path).lexically_normal().parent_path().string();
  if (!parent.empty() && parent != path) {
    if (auto status = MakeDirectories(parent, mode); !status) return status;
  }
  // EEXIST is tolerated because the entry may appear meanwhile; the stat below still rejects an
  // entry that is not a folder.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return Fail(FileCallError("mkdir", path, errno));
  }
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return Fail(FileCallError("mkdir", path, ENOTDIR));
  }
  return {};
}

}  // namespace korvane::base
