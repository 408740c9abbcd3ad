#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/duration.hpp"
#include "base/result.hpp"

namespace korvane::workerpool {

// The figures a solver run reports on standard error. Field for field the
// solver runner's own record: the orchestrator converts, so workers never
// depend on the solver module.
struct SolverMetrics {
  int64_t Attempts = 0;
  int64_t ElapsedMS = 0;
  double AttemptsPerSecond = 0;
  bool SolutionFound = false;
  double Difficulty = 0;
  int64_t FreivaldsPasses = 0;
  int64_t FreivaldsFailures = 0;
  std::string SIMDLevel;
  std::string HugePages;
  int64_t NumGPUs = 0;
  std::map<int64_t, int64_t> GPUAttempts;  // GPU number to attempts
};

// The outcome of one finished solver run.
struct SolverResult {
  std::vector<uint8_t> Solution;  // 1,264 final bytes when found, else empty
  std::string SolutionHex;        // lower-case hex of Solution
  std::string SolutionBase58;     // Base58 text of Solution
  bool Found = false;
  base::Duration ExecutionTime{};
  std::string Metrics;                         // the solver's raw standard-error text
  std::optional<SolverMetrics> ParsedMetrics;  // absent when standard error was empty
  std::string SolutionType;  // "network_solution", "pool_share", "local_share"; empty unless found
  int ExitCode = 0;          // -1 when the program was ended by a signal
};

// Runs the external solver on one seed. Safe for concurrent runs.
class SolverInterface {
 public:
  virtual ~SolverInterface() = default;

  // Mines one 240-byte seed until the program ends or `ctx` is done. An error
  // means no result (bad seed, cancelled, failed start); otherwise whether a
  // solution was found is in the result.
  virtual base::Result<SolverResult> Solve(const base::ContextPtr& ctx,
                                           const std::vector<uint8_t>& solSeed) = 0;
  // Checks that the solver program is usable.
  virtual base::Status ValidateSolver() = 0;
};

}  // namespace korvane::workerpool
