#pragma once

#include <sys/types.h>

#include <optional>

#include "base/deployment_settings.hpp"
#include "sandbox/identity.hpp"

namespace korvane::solver {

// The system user the package makes for solvers.
inline constexpr const char* kDefaultSolverUser = "korvane-solver";
// The uid and gid solvers run as where that user does not exist: one no
// account on a usual system has, so nothing else runs as it or owns a file.
inline constexpr uid_t kUnusedSolverId = 1'999'999'999;

// Who a solver runs as: for a miner run by root, solver_user (or the
// package's user) with the groups that own GPU nodes, render and video; the
// unused id, with a warning, when there is no such user. Nothing for a miner
// that is not root: its solvers keep its user.
std::optional<sandbox::Identity> ChooseSolverIdentity(const base::DeploymentSettings& settings,
                                                      bool minerIsRoot);

}  // namespace korvane::solver
