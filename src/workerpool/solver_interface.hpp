#pragma once

#include <cstdint>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "solver/solver_result.hpp"

namespace korvane::workerpool {

// The solver's own records: plain data, so workers depend on no solver code.
using SolverMetrics = solver::SolverMetrics;
using SolverResult = solver::SolverResult;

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
