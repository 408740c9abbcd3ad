/*
 * Chooses the node assigner from configuration. A direct node URL gives the bypass assigner;
 * otherwise the standard assigner is built from deployment defaults plus worker and pool identity.
 */
#include "nodeassigner/factory.hpp"

#include "base/logger.hpp"
#include "nodeassigner/assignment_config.hpp"
#include "nodeassigner/bypass_node_assigner.hpp"
#include "nodeassigner/standard_node_assigner.hpp"

namespace korvane::nodeassigner {

namespace log = base::log;

base::Result<std::shared_ptr<NodeAssigner>> CreateNodeAssigner(
    const config::Config& cfg, const std::string& workerPK,
    const base::DeploymentSettings& settings) {
  // A direct URL takes precedence, so pool settings are neither checked nor used in bypass mode.
  if (!cfg.NodeURL.empty()) {
    log::Info("🎯 Direct node URL configured: {}", cfg.NodeURL);
    log::Info("   Bypassing assignment system - mining directly to specified node");
    return NewBypassNodeAssigner(cfg.NodeURL);
  }
  log::Info("🔄 Node URL not configured - using assignment system");
  if (!cfg.PoolID.empty() && !cfg.PoolName.empty()) {
    return base::Fail("both POOL_ID and POOL_NAME specified - only one should be set");
  }

  AssignmentConfig assignment = DefaultAssignmentConfig(settings);
  assignment.WorkerPK = workerPK;
  assignment.WorkerName = cfg.WorkerName;
  assignment.MinerName = cfg.MinerName;
  assignment.PoolID = cfg.PoolID;
  assignment.PoolName = cfg.PoolName;
  displayPoolConfiguration(cfg.PoolID, cfg.PoolName);
  return NewStandardNodeAssigner(std::move(assignment));
}

void displayPoolConfiguration(const std::string& poolID, const std::string& poolName) {
  // The pool id is checked first, though after the check above at most one of the two is set.
  if (!poolID.empty()) {
    log::Info("  - Pool: Using pool_id '{}'", poolID);
  } else if (!poolName.empty()) {
    log::Info("  - Pool: Using pool_name '{}'", poolName);
  } else {
    log::Info("  - Pool: Default pool");
  }
}

}  // namespace korvane::nodeassigner
