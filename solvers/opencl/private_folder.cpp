#include "opencl/private_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/filesystem.hpp"

namespace korvane::solveropencl {

base::Status EnsurePrivateFolder(const std::filesystem::path& folder) {
  if (auto made = base::MakeDirectories(folder.string(), 0700); !made) return made;
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    return base::Fail(base::FileCallError("stat", folder.string(), errno));
  }
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return base::Fail(fmt::format(
        "{} must belong to this user and be writable by nobody else", folder.string()));
  }
  return {};
}

}  // namespace korvane::solveropencl
