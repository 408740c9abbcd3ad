#pragma once

#include <memory>

#include "solver/solver.hpp"
#include "workerpool/solver_interface.hpp"

namespace korvane::miner {

// Lets the workers run the solver program without knowing the solver module.
class SolverAdapter : public workerpool::SolverInterface {
 public:
  explicit SolverAdapter(std::shared_ptr<const solver::Solver> solver) : solver_(std::move(solver)) {}

  base::Result<solver::SolverResult> Solve(const base::ContextPtr& ctx,
                                           const std::vector<uint8_t>& solSeed) override {
    return solver_->Solve(ctx, solSeed);
  }
  base::Status ValidateSolver() override { return solver_->ValidateSolver(); }

 private:
  const std::shared_ptr<const solver::Solver> solver_;
};

}  // namespace korvane::miner
