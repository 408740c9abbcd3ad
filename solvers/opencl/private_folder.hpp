#pragma once

#include <filesystem>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace korvane::solveropencl {

// A descriptor (O_PATH) of `folder`, made with mode 0700 when missing, its
// missing parents too. What it holds (kernels the device runs, the device
// host's socket) must come from this user only, so `folder` must be this
// user's and writable by nobody else, and every folder above it must belong
// to root or this user and be writable by nobody else unless its sticky bit
// keeps others from replacing what is in it (as in /tmp). The path is
// resolved once, then walked from the root one folder at a time without
// following a symbolic link, and the descriptor is what was checked: use it
// (openat, a /proc/self/fd path) rather than the path.
base::Result<base::UniqueFd> OpenPrivateFolder(const std::filesystem::path& folder);

// The folder `name` in the private folder open as `parent` (whose path is
// `parent_path`, for messages), made when missing and checked the same way.
base::Result<base::UniqueFd> OpenPrivateSubfolder(int parent, const std::filesystem::path& parent_path,
                                                  const std::string& name);

// The path through which `name` in the folder open as `folder_fd` is
// reached, for calls that take a path only (bind, connect).
std::string PathInFolder(int folder_fd, std::string_view name);

}  // namespace korvane::solveropencl
