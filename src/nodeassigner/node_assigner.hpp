#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/context.hpp"
#include "base/result.hpp"

namespace korvane::nodeassigner {

// A snapshot of an assigner's view of its node assignment.
struct AssignmentStatus {
  bool Valid = false;
  std::string Reason;
  // Wall-clock times, for people reading the snapshot.
  std::chrono::system_clock::time_point LastCheck;
  std::optional<std::chrono::system_clock::time_point> LastSuccessfulCheck;
  int64_t Failures = 0;
  std::string NodeURL;
};

// Where the miner gets the base URL of the pool API from, and whether it may
// mine right now. Safe for concurrent use.
class NodeAssigner {
 public:
  virtual ~NodeAssigner() = default;

  // Checks the assignment now and reports whether mining is allowed.
  virtual base::Status ForceComplianceCheck() = 0;
  // The node rejected this miner: distrust the assignment and re-check it at once.
  virtual base::Status ForceRecoveryMode(const std::string& reason) = 0;
  virtual AssignmentStatus GetAssignmentStatus() = 0;
  // The node URL known now, empty while none is; never waits for the network.
  virtual std::string GetNodeURL() = 0;
  virtual bool IsAssignmentValid() = 0;
  // Begins work; background tasks end when `ctx` is done or Stop is called.
  virtual base::Status Start(const base::ContextPtr& ctx) = 0;
  // Ends background work and waits for the periodic task.
  virtual base::Status Stop() = 0;
  // The node URL when mining is allowed right now, else why not.
  virtual base::Result<std::string> ValidateMiningCompliance() = 0;
  // The first node URL, waiting for it until it is known, the initial
  // assignment has failed for good, or `ctx` is done.
  virtual base::Result<std::string> WaitForInitialAssignment(const base::ContextPtr& ctx) = 0;
};

}  // namespace korvane::nodeassigner
