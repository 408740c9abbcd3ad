/*
 * Builds the assignment settings from the deployment settings, converting durations to whole
 * milliseconds.
 */
#include "nodeassigner/assignment_config.hpp"

#include <chrono>

namespace korvane::nodeassigner {
namespace {

// duration_cast truncates, so 1500 microseconds becomes 1.
int64_t Milliseconds(base::Duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace

AssignmentConfig DefaultAssignmentConfig(const base::DeploymentSettings& settings) {
  // Path, failure limit and worker identity keep the struct's defaults; the caller fills in the
  // identity.
  AssignmentConfig config;
  config.AssignmentBaseURL = settings.assignment_base_url;
  config.CAFile = settings.ca_file;
  config.RequestTimeoutMS = Milliseconds(settings.timings.assignment_request_timeout);
  config.CheckIntervalMS = Milliseconds(settings.timings.assignment_check_interval);
  config.RecoveryCheckIntervalMS = Milliseconds(settings.timings.assignment_recovery_interval);
  return config;
}

}  // namespace korvane::nodeassigner
