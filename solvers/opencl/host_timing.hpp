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

// The longest a run waits for its host to say something (to take the
// connection, to report a batch, to answer a stop) before it counts the
// host as lost and does the work itself: KORVANE_OPENCL_HOST_SILENCE_MS,
// 1 s when unset. A batch takes about 100 ms.
base::Result<base::Duration> HostSilenceFromEnvironment(const solverprogram::EnvironmentLookup& environment);

}  // namespace korvane::solveropencl
