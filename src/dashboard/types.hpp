#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace korvane::dashboard {

// Kinds of found solutions, as the dashboard counts them.
enum class SolutionType : int64_t {
  NetworkSolution = 0,
  PoolShare = 1,
  LocalShare = 2,
};

// The pool's verdict on one submission.
enum class SubmissionResult : int64_t {
  AcceptedShare = 0,
  RejectedShare = 1,  // also a submission that failed to reach a verdict
};

// The figures of one solver run, as the dashboard takes them; the orchestrator
// copies them from the solver's own record so this module needs no solver.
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
  std::map<int64_t, int64_t> GPUAttempts;  // GPU index to attempts in this run
};

}  // namespace korvane::dashboard
