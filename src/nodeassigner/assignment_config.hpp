#pragma once

#include <cstdint>
#include <string>

#include "base/deployment_settings.hpp"

namespace korvane::nodeassigner {

// Settings of the assignment mode, read-only once the assigner is built.
struct AssignmentConfig {
  std::string AssignmentBaseURL;
  // Appended to the base URL as it stands, without adding or removing a "/".
  std::string AssignmentPath = "/assign";
  // PEM bundle trusted in addition to the system store; empty for the system store only.
  std::string CAFile;
  int64_t RequestTimeoutMS = 30000;
  // Period of re-checks while valid, and how long one success keeps the assignment valid.
  int64_t CheckIntervalMS = 300000;
  // Period of checks while invalid or while the initial assignment is pending.
  int64_t RecoveryCheckIntervalMS = 60000;
  int64_t MaxAssignmentFailures = 3;
  std::string WorkerPK;
  std::string WorkerName;
  std::string MinerName;
  std::string PoolID;
  std::string PoolName;
};

// The defaults, with the service location, trusted certificates and timings
// of this deployment.
AssignmentConfig DefaultAssignmentConfig(const base::DeploymentSettings& settings);

}  // namespace korvane::nodeassigner
