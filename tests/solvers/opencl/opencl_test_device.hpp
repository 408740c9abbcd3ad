#pragma once

#include <memory>
#include <string>

#include "opencl/device_attempts.hpp"
#include "opencl/device_discovery.hpp"
#include "opencl/program_cache.hpp"

namespace korvane::solveropencl {

// The first OpenCL device of any type: the CPU runtime (pocl) on machines
// without a GPU. Throws when there is none.
const Device& TestDevice();

// The kernel cache the device tests share (in the build tree), so that only
// the test that wants a cold build pays for one.
const ProgramCache& SharedTestCache();

// Opens the test device for `seed` with the shared cache.
std::unique_ptr<DeviceAttempts> OpenTestDevice(const solverprogram::Seed& seed,
                                               const DeviceAttemptsSettings& settings);

}  // namespace korvane::solveropencl
