#pragma once

#include "base/result.hpp"
#include "opencl/device_search.hpp"
#include "opencl/host_protocol.hpp"

namespace korvane::solveropencl {

// Whether what a device host reported for `request` is something the run
// can stand behind, judged as the run judges its own work: a solution must
// be an attempt of the run's own seed within the attempts made, its hash
// (computed here again) must meet the difficulty and its product must pass
// the miner's check; the per-device counts must add up to the attempts, and
// the attempts stay within the run's limit. An error reported by the host is
// a refusal too: the run then finds out for itself.
base::Status CheckHostedOutcome(const HostRequest& request, const DeviceSearchOutcome& outcome);

}  // namespace korvane::solveropencl
