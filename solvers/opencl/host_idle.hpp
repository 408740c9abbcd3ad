#pragma once

#include <optional>

#include "base/duration.hpp"
#include "base/result.hpp"
#include "common/program_options.hpp"

namespace korvane::solveropencl {

// How long a device host waits for the next run before it leaves:
// KORVANE_OPENCL_HOST_IDLE_MS, 30 s when unset; none for 0, which keeps
// every run to itself (no host).
base::Result<std::optional<base::Duration>> HostIdleFromEnvironment(
    const solverprogram::EnvironmentLookup& environment);

}  // namespace korvane::solveropencl
