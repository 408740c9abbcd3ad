// A solver's standard error. Parsing never fails, and since a later line
// overrides an earlier one, reading the text twice over must change nothing.
#include <cmath>
#include <string>

#include "fuzz_support.hpp"
#include "solver/solver_metrics.hpp"

using namespace korvane;

namespace {

// NaN is a value the parser may legitimately keep, so compare it as equal.
bool SameFloat(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool SameMetrics(const solver::SolverMetrics& a, const solver::SolverMetrics& b) {
  return a.Attempts == b.Attempts && a.ElapsedMS == b.ElapsedMS &&
         SameFloat(a.AttemptsPerSecond, b.AttemptsPerSecond) &&
         a.SolutionFound == b.SolutionFound && SameFloat(a.Difficulty, b.Difficulty) &&
         a.FreivaldsPasses == b.FreivaldsPasses && a.FreivaldsFailures == b.FreivaldsFailures &&
         a.SIMDLevel == b.SIMDLevel && a.HugePages == b.HugePages && a.NumGPUs == b.NumGPUs &&
         a.GPUAttempts == b.GPUAttempts;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  const solver::SolverMetrics once = solver::ParseSolverStderr(text);
  const std::string twice = std::string(text) + "\n" + std::string(text);
  fuzz::Require(SameMetrics(once, solver::ParseSolverStderr(twice)),
                "repeating the report changes no figure");
  return 0;
}
