#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::solveropencl {

// Where the device host of one device set listens, and the lock the one
// host of that set holds for its whole life.
struct HostAddress {
  std::string socket;
  std::string lock;
};

// The address in `<cache folder>/hosts` (a private folder, made when
// missing) of the host for the devices `device_kinds` and `gpu_ids` name.
// The name also depends on the kernel and the protocol, so a host of
// another build of this program is never asked to run work it does not know.
base::Result<HostAddress> HostAddressFor(const std::filesystem::path& cache_folder,
                                         std::string_view device_kinds, std::string_view gpu_ids);

}  // namespace korvane::solveropencl
