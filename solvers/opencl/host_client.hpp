#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/duration.hpp"
#include "common/attempt_search.hpp"
#include "opencl/device_search.hpp"
#include "opencl/host_address.hpp"
#include "opencl/host_proof.hpp"

namespace korvane::solveropencl {

struct HostedRun {
  // The kernel cache (the host's own argument) and the address in it.
  std::filesystem::path cache_folder;
  HostAddress address;
  // The key this run and its host prove themselves with (host_proof.hpp).
  ProofKey proof_key{};
  // The host's arguments beyond the cache folder: KORVANE_OPENCL_DEVICE_TYPE
  // as given ("" when unset) and the --gpu-ids text.
  std::string device_type;
  std::string gpu_ids;
  solverprogram::Seed seed{};
  base::Clock::time_point start;     // when this program started
  base::Clock::time_point deadline;  // no attempt starts after it
  bool stop_at_solution = true;
  uint64_t max_attempts = 0;         // 0: no limit
  const std::atomic<bool>* stop = nullptr;
  // The longest the host may stay silent (see HostSilenceFromEnvironment).
  base::Duration silence = std::chrono::seconds(1);
  // Called with the attempts made so far as the host reports them; may be empty.
  std::function<void(uint64_t attempts)> progress;
  // Says why the host did not take the run, or what happened to it.
  std::function<void(const std::string&)> note;
};

struct HostedOutcome {
  DeviceSearchOutcome outcome;
  // From the program's start until the devices began the first batch.
  std::optional<base::Duration> startup;
};

// The run done by the device host of the run's key, which is started (and
// waited for, until the run's deadline or a stop) when none listens, and
// handed the proof key. Only a host of this user (checked on the connection)
// that proves it holds the key with every answer is used, and its answer is
// checked as the run checks its own work (see CheckHostedOutcome). Nothing when the run is to do its work itself: no
// host could take it (busy, not startable, not this program), or the host
// was lost (silent for longer than `silence`, gone, or with an answer that
// fails the checks) while there is time left. A host lost after a stop or
// the deadline gives what it reported last. A stop (SIGTERM) is passed on,
// and the host's answer awaited for at most `silence` (and 500 ms), so a run
// ends within the miner's grace whatever the host does.
std::optional<HostedOutcome> RunOnDeviceHost(const HostedRun& run);

}  // namespace korvane::solveropencl
