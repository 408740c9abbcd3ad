#pragma once

#include <string_view>

#include "solver/solver.hpp"
#include "solver/solver_result.hpp"

namespace korvane::solver {

// Whether the run's metrics are still worth logging after its output was read.
enum class AfterSolution { LogMetrics, ReturnAtOnce };

// Turns the standard output of a run that exited 0 into the final solution
// in `result`: hex decoded, layer-1 decrypted, validated (difficulty tier and
// Freivalds' check) and encrypted for the pool. On any failure Found becomes
// false; the output is never trusted beyond what validation proves.
AfterSolution TakeSolution(const SolverConfig& config, std::string_view output,
                           SolverResult& result);

}  // namespace korvane::solver
