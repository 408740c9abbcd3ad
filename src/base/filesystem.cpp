#include "base/filesystem.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

namespace korvane::base {
namespace {

Error MkdirError(const std::string& path, int error_number) {
  return Error(fmt::format("mkdir {}: {}", path, std::strerror(error_number)));
}

}  // namespace

Status MakeDirectories(const std::string& path, mode_t mode) {
  struct stat info{};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return Fail(MkdirError(path, ENOTDIR));
  }
  const std::string parent = std::filesystem::path(path).lexically_normal().parent_path().string();
  if (!parent.empty() && parent != path) {
    if (auto status = MakeDirectories(parent, mode); !status) return status;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return Fail(MkdirError(path, errno));
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return Fail(MkdirError(path, ENOTDIR));
  }
  return {};
}

}  // namespace korvane::base
