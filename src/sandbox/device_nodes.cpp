#include "sandbox/device_nodes.hpp"

#include <algorithm>
#include <filesystem>

namespace korvane::sandbox {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNodes[] = {"null", "zero", "full", "random", "urandom", "dri", "kfd"};
// NVIDIA's nodes: nvidia0..., nvidiactl, nvidia-uvm, nvidia-modeset, nvidia-caps/.
constexpr const char* kNvidiaPrefix = "nvidia";

}  // namespace

std::vector<std::string> SolverDeviceNodes(const std::string& devFolder) {
  const fs::path folder(devFolder);
  std::vector<std::string> nodes;
  std::error_code error;
  for (const char* name : kNodes) {
    if (fs::exists(folder / name, error)) nodes.push_back((folder / name).string());
  }
  std::vector<std::string> nvidia;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (entry->path().filename().string().starts_with(kNvidiaPrefix)) nvidia.push_back(entry->path().string());
  }
  std::sort(nvidia.begin(), nvidia.end());
  nodes.insert(nodes.end(), nvidia.begin(), nvidia.end());
  return nodes;
}

}  // namespace korvane::sandbox
