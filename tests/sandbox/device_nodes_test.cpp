#include "sandbox/device_nodes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace korvane::sandbox {
namespace {

// A /dev with the nodes a host has: only the harmless and the GPU ones are
// granted, never a disk, the kernel log, a loop device, a terminal or shm.
TEST(DeviceNodesTest, GrantsTheHarmlessAndTheGpuNodesThatExist) {
  testing::TempDir dev;
  for (const char* file : {"null", "zero", "full", "random", "urandom", "kfd", "nvidia0", "nvidiactl",
                           "sda", "nvme0n1", "kmsg", "loop-control", "loop0", "mem", "tty", "vsock"}) {
    dev.WriteFile(file, "");
  }
  for (const char* folder : {"dri", "nvidia-caps", "shm", "mqueue", "pts"}) {
    std::filesystem::create_directory(dev / folder);
  }
  const std::string root = dev.Path().string();
  std::vector<std::string> expected;
  for (const char* node : {"null", "zero", "full", "random", "urandom", "dri", "kfd", "nvidia-caps",
                           "nvidia0", "nvidiactl"}) {
    expected.push_back(root + "/" + node);
  }
  EXPECT_EQ(SolverDeviceNodes(root), expected);
}

TEST(DeviceNodesTest, AHostWithoutGpusGetsTheHarmlessNodesOnly) {
  testing::TempDir dev;
  for (const char* file : {"null", "urandom", "sda"}) dev.WriteFile(file, "");
  EXPECT_EQ(SolverDeviceNodes(dev.Path().string()),
            (std::vector<std::string>{(dev / "null").string(), (dev / "urandom").string()}));
}

}  // namespace
}  // namespace korvane::sandbox
