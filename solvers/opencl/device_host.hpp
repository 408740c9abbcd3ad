#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/duration.hpp"
#include "opencl/device_discovery.hpp"

namespace korvane::solveropencl {

// The argument that makes this program a device host.
inline constexpr std::string_view kDeviceHostArgument = "--device-host";
// The descriptor on which a starting host says "ready" or why it is not.
inline constexpr int kHostReadyFd = 3;

struct DeviceHostSettings {
  // The kernel cache; the host listens in its hosts/ folder.
  std::filesystem::path cache_folder;
  // KORVANE_OPENCL_DEVICE_TYPE as given ("" when unset), and what it names.
  std::string device_type;
  DeviceKinds kinds = DeviceKinds::kGpus;
  std::string gpu_ids;
  // With no run for this long the host leaves.
  base::Duration idle = std::chrono::seconds(30);
};

// The device work of korvane-solver-opencl, kept warm across runs: opens the
// devices once (contexts, queues, built programs), then serves the runs
// clients hand it over its socket, one at a time (a client that comes while
// a run is under way is told the host is busy), until no run has come for
// `idle`. It serves only runs of this user with the same host key (see
// HostKey) that prove they hold the miner's proof key, which it reads from
// kHostProofKeyFd at its start: any other client is turned away unheard.
// Gives the exit status.
int RunDeviceHost(const DeviceHostSettings& settings);

// The settings from the host's argument list (after kDeviceHostArgument:
// cache folder, KORVANE_OPENCL_DEVICE_TYPE as given, GPU IDs) and its
// environment.
base::Result<DeviceHostSettings> DeviceHostSettingsFrom(std::span<const std::string> args);

}  // namespace korvane::solveropencl
