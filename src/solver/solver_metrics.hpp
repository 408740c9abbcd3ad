#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace korvane::solver {

// The figures a solver run reports on standard error, one "key=value" line
// each. A figure that is missing or does not parse keeps its zero value.
struct SolverMetrics {
  int64_t Attempts = 0;                    // attempts
  int64_t ElapsedMS = 0;                   // elapsed_ms
  double AttemptsPerSecond = 0;            // attempts_per_second
  bool SolutionFound = false;              // solution_found, true only for "true"
  double Difficulty = 0;                   // difficulty
  int64_t FreivaldsPasses = 0;             // freivalds_passes
  int64_t FreivaldsFailures = 0;           // freivalds_failures
  std::string SIMDLevel;                   // simd_level
  std::string HugePages;                   // hugepages
  int64_t NumGPUs = 0;                     // num_gpus
  std::map<int64_t, int64_t> GPUAttempts;  // gpu_<n>_attempts: GPU number to attempts
};

// Reads the metric lines of a solver's standard error; other lines are
// ignored and a later line overrides an earlier one with the same key.
// Parsing never fails.
SolverMetrics ParseSolverStderr(std::string_view text);

}  // namespace korvane::solver
