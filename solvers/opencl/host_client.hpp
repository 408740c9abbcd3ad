#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "base/duration.hpp"
#include "common/attempt_search.hpp"
#include "opencl/device_search.hpp"
#include "opencl/host_address.hpp"

namespace korvane::solveropencl {

struct HostedRun {
  HostAddress address;
  // The host's arguments beyond the address: KORVANE_OPENCL_DEVICE_TYPE as
  // given ("" when unset) and the --gpu-ids text.
  std::string device_type;
  std::string gpu_ids;
  solverprogram::Seed seed{};
  base::Clock::time_point start;     // when this program started
  base::Clock::time_point deadline;  // no attempt starts after it
  bool stop_at_solution = true;
  uint64_t max_attempts = 0;         // 0: no limit
  const std::atomic<bool>* stop = nullptr;
  // Says why the host did not take the run, or what happened to it.
  std::function<void(const std::string&)> note;
};

struct HostedOutcome {
  DeviceSearchOutcome outcome;
  // From the program's start until the devices began the first batch.
  std::optional<base::Duration> startup;
};

// The run done by the device host of the run's devices, which is started
// (and waited for, until the run's deadline) when none answers. Nothing when
// no host can take the run: it is busy with another, or cannot start; the
// caller then does the work itself. A host lost during the run gives an
// outcome without a solution. A stop (SIGTERM) is passed on and the host's
// outcome still awaited, which comes within a batch.
std::optional<HostedOutcome> RunOnDeviceHost(const HostedRun& run);

}  // namespace korvane::solveropencl
