/*
 * Picks the user a sandboxed solver runs as: none for a miner that is not root, otherwise the
 * configured or default solver user with the render and video groups, or an id no account holds.
 */
#include "solver/solver_identity.hpp"

#include "base/logger.hpp"

namespace korvane::solver {

std::optional<sandbox::Identity> ChooseSolverIdentity(const base::DeploymentSettings& settings,
                                                      bool minerIsRoot) {
  if (!minerIsRoot) return std::nullopt;
  const std::string user = settings.solver_user.empty() ? kDefaultSolverUser : settings.solver_user;
  if (auto identity = sandbox::LookUpIdentity(user, {"render", "video"})) return identity;
  base::log::With("solver_user", user)
      .With("solver_uid", kUnusedSolverId)
      .Warning("⚠️ No user {} for solvers: they run as the unused uid {}", user, kUnusedSolverId);
  // The uid and the gid take the same value, so the solver's group owns nothing either.
  return sandbox::Identity{.uid = kUnusedSolverId, .gid = kUnusedSolverId};
}

}  // namespace korvane::solver
