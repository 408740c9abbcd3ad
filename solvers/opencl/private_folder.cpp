/*
 * Opens a folder whose contents only this user can have put there, walking its resolved path from
 * the root one component at a time with O_PATH descriptors. OpenPrivateFolder resolves the path
 * once and checks the root. It then calls OpenStep for each component, relative to the previous
 * descriptor, and runs Check on what that step opened, so each check is on the very folder the
 * next step opens from. Missing folders are made with mode 0700 along the way.
 * OpenPrivateSubfolder does one such step and check below a folder already opened this way.
 */
#include "opencl/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/filesystem.hpp"

namespace korvane::solveropencl {
namespace {

namespace fs = std::filesystem;

// O_PATH gives a descriptor that fstat and openat can use without read rights; with O_DIRECTORY
// and O_NOFOLLOW, a file or a symbolic link at the name makes the open fail instead of being
// entered.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

enum class Role { kAbove, kPrivate };

base::Status Check(int fd, const fs::path& path, Role role) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return base::Fail(base::FileCallError("stat", path.string(), errno));
  // Group or other write bits decide both roles, and only kAbove lets the sticky bit excuse them:
  // /tmp, root-owned with mode 1777, passes, while a root-owned 0777 folder fails.
  const bool others_write = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (role == Role::kPrivate) {
    if (info.st_uid == ::geteuid() && !others_write) return {};
    return base::Fail(fmt::format("{} must belong to this user and be writable by nobody else", path.string()));
  }
  const bool owner_trusted = info.st_uid == 0 || info.st_uid == ::geteuid();
  if (owner_trusted && (!others_write || (info.st_mode & S_ISVTX) != 0)) return {};
  return base::Fail(fmt::format("{} must belong to root or this user and be writable by nobody else",
                                path.string()));
}

// `name` in `parent`, made when missing, never through a symbolic link.
base::Result<base::UniqueFd> OpenStep(int parent, const std::string& name, const fs::path& path) {
  base::UniqueFd fd(::openat(parent, name.c_str(), kFolderFlags));
  if (!fd.Valid() && errno == ENOENT) {
    // EEXIST means another process made the folder between the failed open and this call, so the
    // open is simply retried.
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
      return base::Fail(base::FileCallError("mkdir", path.string(), errno));
    }
    fd.Reset(::openat(parent, name.c_str(), kFolderFlags));
  }
  if (fd.Valid()) return fd;
  if (errno == ENOTDIR || errno == ELOOP) {
    return base::Fail(fmt::format("{} is not a folder (a symbolic link is not followed)", path.string()));
  }
  return base::Fail(base::FileCallError("open", path.string(), errno));
}

}  // namespace

base::Result<base::UniqueFd> OpenPrivateFolder(const fs::path& folder) {
  std::error_code error;
  // weakly_canonical resolves links only in the part that exists now, and the walk refuses any
  // link it meets later. A trailing slash leaves an empty filename, which is dropped next so that
  // the last step compares equal to `walked`.
  fs::path resolved = fs::weakly_canonical(fs::absolute(folder), error);
  if (error) return base::Fail(base::FileCallError("resolve", folder.string(), error.value()));
  if (!resolved.has_filename()) resolved = resolved.parent_path();
  fs::path walked = resolved.root_path();
  base::UniqueFd current(::open(walked.c_str(), kFolderFlags));
  if (!current.Valid()) return base::Fail(base::FileCallError("open", walked.string(), errno));
  const fs::path relative = resolved.relative_path();
  if (relative.empty()) return base::Fail(fmt::format("{} cannot be a private folder", walked.string()));
  if (auto checked = Check(current.Get(), walked, Role::kAbove); !checked) return base::Fail(checked.error());
  for (auto part = relative.begin(); part != relative.end(); ++part) {
    walked /= *part;
    auto next = OpenStep(current.Get(), part->string(), walked);
    if (!next) return next;
    // For /home/u/cache, "/", "home" and "u" are checked as kAbove and "cache" as kPrivate.
    const Role role = walked == resolved ? Role::kPrivate : Role::kAbove;
    if (auto checked = Check(next->Get(), walked, role); !checked) return base::Fail(checked.error());
    current = std::move(*next);
  }
  return current;
}

base::Result<base::UniqueFd> OpenPrivateSubfolder(int parent, const fs::path& parent_path,
                                                  const std::string& name) {
  const fs::path path = parent_path / name;
  auto folder = OpenStep(parent, name, path);
  if (!folder) return folder;
  if (auto checked = Check(folder->Get(), path, Role::kPrivate); !checked) return base::Fail(checked.error());
  return folder;
}

std::string PathInFolder(int folder_fd, std::string_view name) {
  return fmt::format("/proc/self/fd/{}/{}", folder_fd, name);
}

}  // namespace korvane::solveropencl
