#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "solver/constants.hpp"

namespace korvane::solverprogram {

// Attempts a --benchmark run makes before it prints its metrics (fewer when
// the time-out comes first).
inline constexpr uint64_t kBenchmarkAttempts = 1000;

// What the miner (or a person) asked of one run.
struct ProgramOptions {
  // Milliseconds after which no new attempt starts.
  int64_t timeout_ms = 30000;
  bool verbose = false;
  bool benchmark = false;
  bool no_hugepages = false;
  bool help = false;
  // The --gpu-ids text unchanged (a GPU build only); empty: every device.
  std::string gpu_ids;
};

// Whether a program takes --gpu-ids: the CPU build refuses it with a
// message that says why.
enum class GpuIdsOption { kRefused, kAccepted };

// Looks up an environment variable; null when unset.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// Reads the arguments (without the program name) and the variables
// SOLVER_TIMEOUT_MS and SOLVER_VERBOSE; an argument wins over its variable.
base::Result<ProgramOptions> ParseProgramOptions(
    std::span<const std::string> args, const EnvironmentLookup& environment,
    GpuIdsOption gpu_ids = GpuIdsOption::kRefused);

// The work seed from SOL_SEED (480 hex digits, either case).
base::Result<std::array<uint8_t, solver::SolSeedSize>> ReadSeed(
    const EnvironmentLookup& environment);

// The usage text for --help.
std::string ProgramUsage();

}  // namespace korvane::solverprogram
