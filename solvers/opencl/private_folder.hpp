#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace korvane::solveropencl {

// Makes `folder` (mode 0700) when it is missing, and refuses one that is not
// this user's or that others may write to: what it holds (kernels the
// device runs, the device host's socket) must come from this user only.
base::Status EnsurePrivateFolder(const std::filesystem::path& folder);

}  // namespace korvane::solveropencl
