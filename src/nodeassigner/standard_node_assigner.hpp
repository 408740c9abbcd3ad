#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/channel.hpp"
#include "base/context.hpp"
#include "base/duration.hpp"
#include "nodeassigner/assignment_client.hpp"
#include "nodeassigner/assignment_config.hpp"
#include "nodeassigner/node_assigner.hpp"
#include "nodeassigner/task_group.hpp"

namespace korvane::nodeassigner {

// Obtains the node URL from the node-assignment service and keeps confirming
// it on a timer. The miner is compliant (may mine) while the assignment is
// marked valid and its last successful check is younger than one check
// interval. The mark is cleared after MaxAssignmentFailures failed checks in a
// row or by ForceRecoveryMode. No lock is held during a request, so queries
// never wait for the network.
class StandardNodeAssigner : public NodeAssigner {
 public:
  explicit StandardNodeAssigner(std::shared_ptr<const AssignmentConfig> config);
  // Cancels the running checks and waits for every task of the assigner.
  ~StandardNodeAssigner() override;
  StandardNodeAssigner(const StandardNodeAssigner&) = delete;
  StandardNodeAssigner& operator=(const StandardNodeAssigner&) = delete;

  // Runs a check now, on the caller's thread, and reports compliance after it.
  base::Status ForceComplianceCheck() override;
  base::Status ForceRecoveryMode(const std::string& reason) override;
  AssignmentStatus GetAssignmentStatus() override;
  std::string GetNodeURL() override;
  bool IsAssignmentValid() override;
  // Starts the periodic check task and one immediate check. A second call
  // fails, also after Stop.
  base::Status Start(const base::ContextPtr& ctx) override;
  // Cancels the assigner's context and waits for the periodic task; checks
  // started by Start or ForceRecoveryMode end with their cancelled requests.
  base::Status Stop() override;
  base::Result<std::string> ValidateMiningCompliance() override;
  // After an initial phase that ended in failure, answers at once: the URL of
  // a later success, else the error of the current reason.
  base::Result<std::string> WaitForInitialAssignment(const base::ContextPtr& ctx) override;

  // How often a later check brought a different node URL.
  int64_t GetNodeURLChangeCount();

 private:
  struct assignmentResult {
    std::string nodeURL;
    std::optional<base::Error> err;
  };
  using Waiter = std::shared_ptr<base::Channel<assignmentResult>>;

  base::Duration checkInterval() const;
  base::Duration recoveryInterval() const;
  // The assigner's context, or null before Start.
  base::ContextPtr startedContext() const;
  // Cancels the assigner's context once started.
  void cancelStarted();

  void assignmentCheckLoop(const base::ContextPtr& ctx);
  void performAssignmentCheck(const base::ContextPtr& ctx);
  void handleAssignmentSuccess(const std::string& newURL, base::Clock::time_point time);
  void handleAssignmentFailure(const base::Error& err, base::Clock::time_point time);
  // Caller holds `mu`.
  bool isAssignmentCurrentlyValid() const;
  // Caller holds `mu` exclusively; answers every waiter once, without blocking.
  void notifyWaitersUnlocked(const assignmentResult& result);

  const std::shared_ptr<const AssignmentConfig> config;
  const std::unique_ptr<AssignmentClient> client;

  mutable std::shared_mutex mu;
  std::string nodeURL;
  bool initialAssignmentDone = false;
  bool assignmentValid = false;
  int64_t assignmentFailures = 0;
  std::optional<base::Clock::time_point> lastSuccessfulCheck;
  std::optional<base::Clock::time_point> lastCheckTime;
  std::string assignmentReason = "Initial assignment pending";
  int64_t nodeURLChanges = 0;
  base::ContextPtr ctx;
  base::CancelFunc cancel;
  bool waitingForInitial = true;

  std::mutex initialWaitersMu;
  std::vector<Waiter> initialWaiters;

  // The periodic check task, which Stop waits for.
  TaskGroup waitGroup;
  // Immediate checks, which only the destructor waits for.
  TaskGroup immediateChecks;
};

std::shared_ptr<StandardNodeAssigner> NewStandardNodeAssigner(AssignmentConfig config);

}  // namespace korvane::nodeassigner
