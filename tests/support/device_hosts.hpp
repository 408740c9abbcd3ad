#pragma once

#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace korvane::testing {

// The korvane-solver-opencl device hosts whose kernel cache is
// `cache_folder`, found by their argument lists.
std::vector<pid_t> DeviceHostsOf(const std::filesystem::path& cache_folder);

}  // namespace korvane::testing
