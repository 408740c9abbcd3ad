#pragma once

#include <memory>
#include <string>

#include "base/deployment_settings.hpp"
#include "base/result.hpp"
#include "config/config.hpp"
#include "nodeassigner/node_assigner.hpp"

namespace korvane::nodeassigner {

// Bypass mode when the configuration names a node URL, else the assignment
// service of this deployment. `workerPK` is the worker's public key in Base58.
base::Result<std::shared_ptr<NodeAssigner>> CreateNodeAssigner(
    const config::Config& cfg, const std::string& workerPK,
    const base::DeploymentSettings& settings);

// Logs which pool the assignment requests will name; at most one of the two
// may be set.
void displayPoolConfiguration(const std::string& poolID, const std::string& poolName);

}  // namespace korvane::nodeassigner
