/*
 * Finds the device hosts for one kernel cache by scanning every /proc entry whose name parses as a
 * process ID and keeping those whose argument list contains both the device-host flag and the
 * cache folder's path.
 */
#include "support/device_hosts.hpp"

#include <charconv>
#include <string>

#include "support/temp_dir.hpp"

namespace korvane::testing {

std::vector<pid_t> DeviceHostsOf(const std::filesystem::path& cache_folder) {
  std::vector<pid_t> hosts;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    // Entries such as self or sys fail to parse and are skipped.
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    const std::string command = ReadFile(entry.path() / "cmdline");
    if (command.find("--device-host") != std::string::npos &&
        command.find(cache_folder.string()) != std::string::npos) {
      hosts.push_back(pid);
    }
  }
  return hosts;
}

}  // namespace korvane::testing
