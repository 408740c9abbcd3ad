#include "sandbox/device_nodes.hpp"

#include <filesystem>
#include <set>

namespace korvane::sandbox {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNodes[] = {"null", "zero", "full", "random", "urandom", "dri", "kfd"};
// NVIDIA's nodes: nvidia0..., nvidiactl, nvidia-uvm, nvidia-modeset, nvidia-caps/.
constexpr const char* kNvidiaPrefix = "nvidia";

}  // namespace

// The folder is listed rather than each node looked up: a service that hides
// devices sees no look-up of one it hides.
std::vector<std::string> SolverDeviceNodes(const std::string& devFolder) {
  std::set<std::string> present;
  std::error_code error;
  for (fs::directory_iterator entry(devFolder, error), end; !error && entry != end; entry.increment(error)) {
    present.insert(entry->path().filename().string());
  }
  std::vector<std::string> nodes;
  const fs::path folder(devFolder);
  for (const char* name : kNodes) {
    if (present.contains(name)) nodes.push_back((folder / name).string());
  }
  for (const std::string& name : present) {
    if (name.starts_with(kNvidiaPrefix)) nodes.push_back((folder / name).string());
  }
  return nodes;
}

}  // namespace korvane::sandbox
