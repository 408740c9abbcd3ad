/*
 * Builds one text describing the rights and surroundings of the running process, from /proc and
 * the environment. ConfinementOfThisProcess joins four parts in a fixed order: selected status
 * lines, namespace links, the security label and the steering variables. A failure in either of
 * the first two ends the call with an error, while the label and environment parts never fail.
 */
#include "opencl/process_confinement.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/filesystem.hpp"

extern char** environ;

namespace korvane::solveropencl {
namespace {

constexpr std::array<std::string_view, 11> kStatusFields = {
    "Uid:",    "Gid:",    "Groups:", "CapInh:",     "CapPrm:",         "CapEff:",
    "CapBnd:", "CapAmb:", "NoNewPrivs:", "Seccomp:", "Seccomp_filters:"};
constexpr std::array<std::string_view, 8> kNamespaces = {"cgroup", "ipc",  "mnt",  "net",
                                                         "pid",    "time", "user", "uts"};
constexpr std::array<std::string_view, 8> kEnvironmentPrefixes = {
    "KORVANE_", "LD_", "OCL_", "POCL_", "CUDA_", "GPU_", "HSA_", "ROCR_"};
// The run's own patience with a host, not a setting of the host.
constexpr std::string_view kRunSideSetting = "KORVANE_OPENCL_HOST_SILENCE_MS=";

base::Result<std::string> StatusFields() {
  std::ifstream file("/proc/self/status");
  if (!file) return base::Fail(base::FileCallError("open", "/proc/self/status", errno));
  std::string kept;
  size_t found = 0;
  for (std::string line; std::getline(file, line);) {
    for (std::string_view field : kStatusFields) {
      // Each line is kept whole with its values, so two texts match only when the IDs, capability
      // masks and seccomp fields all match.
      if (line.starts_with(field)) {
        kept += line + '\n';
        ++found;
      }
    }
  }
  // Seccomp_filters is missing on kernels before 5.9; the others are always there.
  if (found + 1 < kStatusFields.size()) return base::Fail("/proc/self/status does not show the process's rights");
  return kept;
}

// A namespace type this kernel lacks counts as "none"; one /proc hides is an error.
base::Result<std::string> Namespaces() {
  std::string kept;
  for (std::string_view name : kNamespaces) {
    const std::string path = fmt::format("/proc/self/ns/{}", name);
    char target[128];
    const ssize_t size = ::readlink(path.c_str(), target, sizeof target);
    if (size < 0 && errno != ENOENT) return base::Fail(base::FileCallError("readlink", path, errno));
    // readlink adds no terminating NUL, so only `size` bytes are copied; a namespace type the
    // kernel lacks becomes, for example, "time:none".
    kept += size > 0 ? std::string(target, static_cast<size_t>(size)) : fmt::format("{}:none", name);
    kept += '\n';
  }
  return kept;
}

std::string SecurityLabel() {
  std::ifstream file("/proc/self/attr/current");
  std::ostringstream label;
  // When the file cannot be opened nothing is copied, so this part becomes "label:\n" rather than
  // an error.
  label << file.rdbuf();
  return "label:" + label.str() + '\n';
}

std::string SteeringEnvironment() {
  std::vector<std::string_view> kept;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const bool steers = std::any_of(kEnvironmentPrefixes.begin(), kEnvironmentPrefixes.end(),
                                    [&](std::string_view prefix) { return variable.starts_with(prefix); });
    // The run-side setting is left out so that runs differing only in it still produce equal text.
    if (steers && !variable.starts_with(kRunSideSetting)) kept.push_back(variable);
  }
  // Sorting makes the text independent of the order of environ, and the NUL after each variable
  // keeps "A=1","B" apart from "A=1B".
  std::sort(kept.begin(), kept.end());
  std::string text;
  for (std::string_view variable : kept) {
    text += variable;
    text += '\0';
  }
  return text;
}

}  // namespace

base::Result<std::string> ConfinementOfThisProcess() {
  auto status = StatusFields();
  if (!status) return status;
  auto namespaces = Namespaces();
  if (!namespaces) return namespaces;
  return *status + *namespaces + SecurityLabel() + SteeringEnvironment();
}

}  // namespace korvane::solveropencl
