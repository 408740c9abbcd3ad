#pragma once

#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "base/result.hpp"
#include "opencl/cl_handles.hpp"
#include "opencl/device_discovery.hpp"
#include "opencl/program_cache.hpp"

namespace korvane::solveropencl {

// The cache key of `source` built with `build_options` for `device`.
ProgramKey KeyFor(const Device& device, std::string_view source, std::string_view build_options);

struct DeviceProgram {
  ProgramHandle program;
  bool from_cache = false;
  // Why a freshly built program could not be stored; the program is fine.
  std::optional<base::Error> store_error;
};

// `source` built for `device` in `context`: the cached binary when `cache`
// (may be null) holds an intact entry for this key that the driver accepts,
// else a build from source, which is then stored. Errors name the device; a
// failed build adds the first lines of the build log.
base::Result<DeviceProgram> LoadDeviceProgram(cl_context context, const Device& device,
                                              const ProgramCache* cache, std::string_view source,
                                              std::string_view build_options);

}  // namespace korvane::solveropencl
