/*
 * Keeps a node URL from the assignment service current in the background and answers queries about
 * it from state guarded by `mu`. Start creates a cancellable context, spawns the periodic loop
 * into `waitGroup` and one immediate check into `immediateChecks`. Every check goes through
 * performAssignmentCheck, which sends the request with no lock held and then records the outcome
 * in handleAssignmentSuccess or handleAssignmentFailure. Those handlers also end the initial
 * phase, answering each WaitForInitialAssignment caller through its own one-slot channel. Queries
 * take a shared lock and judge compliance by the age of the last success as well as by the valid
 * mark.
 */
#include "nodeassigner/standard_node_assigner.hpp"

#include <chrono>
#include <utility>

#include "base/logger.hpp"
#include "base/text.hpp"
#include "nodeassigner/error_category.hpp"

namespace korvane::nodeassigner {

namespace log = base::log;

namespace {

// The wall-clock time of a steady-clock time point in the recent past.
std::chrono::system_clock::time_point WallTime(base::Clock::time_point time) {
  // Subtracts the steady-clock age from the current wall-clock time. For example, a check 30 s ago
  // on the steady clock is reported as system now minus 30 s.
  return std::chrono::system_clock::now() -
         std::chrono::duration_cast<std::chrono::system_clock::duration>(base::Clock::now() - time);
}

// Sends the worker and pool identity exactly as configured.
WorkerData RequestData(const AssignmentConfig& config) {
  return WorkerData{.PK = config.WorkerPK,
                    .Worker = config.WorkerName,
                    .Miner = config.MinerName,
                    .PoolID = config.PoolID,
                    .PoolName = config.PoolName};
}

}  // namespace

// The client is built from `this->config`, the member, because the parameter of the same name has
// been moved from. This relies on `config` being declared before `client`.
StandardNodeAssigner::StandardNodeAssigner(std::shared_ptr<const AssignmentConfig> config)
    : config(std::move(config)),
      client(NewAssignmentClient(this->config->AssignmentBaseURL, this->config->AssignmentPath,
                                 this->config->RequestTimeoutMS, this->config->CAFile)) {}

std::shared_ptr<StandardNodeAssigner> NewStandardNodeAssigner(AssignmentConfig config) {
  return std::make_shared<StandardNodeAssigner>(
      std::make_shared<const AssignmentConfig>(std::move(config)));
}

// Cancels first so that running requests end, then waits for both task groups, because every task
// captures `this`.
StandardNodeAssigner::~StandardNodeAssigner() {
  cancelStarted();
  waitGroup.Wait();
  immediateChecks.Wait();
}

// Copies the cancel function under a shared lock so it can be called after the lock is released.
void StandardNodeAssigner::cancelStarted() {
  base::CancelFunc cancelFunc;
  {
    std::shared_lock lock(mu);
    cancelFunc = cancel;
  }
  // Outside the lock: cancellation runs the callbacks of running requests.
  if (cancelFunc) cancelFunc();
}

// Both intervals are configured in milliseconds.
base::Duration StandardNodeAssigner::checkInterval() const {
  return std::chrono::milliseconds(config->CheckIntervalMS);
}

base::Duration StandardNodeAssigner::recoveryInterval() const {
  return std::chrono::milliseconds(config->RecoveryCheckIntervalMS);
}

base::ContextPtr StandardNodeAssigner::startedContext() const {
  std::shared_lock lock(mu);
  return ctx;
}

base::Status StandardNodeAssigner::Start(const base::ContextPtr& parent) {
  base::ContextPtr started;
  {
    std::lock_guard lock(mu);
    if (ctx) return base::Fail("node assigner already started");
    std::tie(ctx, cancel) = base::Context::WithCancel(parent);
    started = ctx;
  }
  log::Info("Starting StandardNodeAssigner...");
  // The tasks capture `started`, which was copied under the lock, so they never read the member
  // `ctx` from another thread.
  waitGroup.Spawn([this, started] { assignmentCheckLoop(started); });
  immediateChecks.Spawn([this, started] { performAssignmentCheck(started); });
  return {};
}

base::Status StandardNodeAssigner::Stop() {
  cancelStarted();
  waitGroup.Wait();
  log::Info("StandardNodeAssigner stopped");
  return {};
}

void StandardNodeAssigner::assignmentCheckLoop(const base::ContextPtr& ctx) {
  // The initial phase is open when the task starts. Each wait starts when the
  // previous check has ended, so a period change counts from that moment.
  base::Duration period = recoveryInterval();
  // The loop ends as soon as WaitFor reports true, so no further check starts after that.
  while (!ctx->WaitFor(period)) {
    log::Debug("Performing scheduled assignment check");
    performAssignmentCheck(ctx);

    bool valid = false;
    bool waiting = false;
    {
      std::shared_lock lock(mu);
      valid = isAssignmentCurrentlyValid();
      waiting = waitingForInitial;
    }
    // With, say, a 60000 ms check interval and a 5000 ms recovery interval, a confirmed assignment
    // waits 60 s before the next check. An invalid one, or one still in the initial phase, waits 5
    // s.
    if (valid && !waiting) {
      period = checkInterval();
      continue;
    }
    period = recoveryInterval();
    if (waiting) {
      log::Debug("Using faster retry interval ({}) for initial assignment attempts",
                 base::FormatDuration(period));
    }
  }
}

void StandardNodeAssigner::performAssignmentCheck(const base::ContextPtr& ctx) {
  const WorkerData workerData = RequestData(*config);
  log::Debug("Performing assignment check{}", buildPoolContext(workerData));

  // The client limits the whole exchange to the request timeout itself; its
  // own error then names the timeout, which the failure category relies on.
  auto response = client->RequestAssignment(ctx, workerData);
  // Taken after the response arrives, so the age of a success counts from its answer and not from
  // its request.
  const auto completed = base::Clock::now();

  // An answer without an endpoint counts as a failure like any other and moves toward
  // MaxAssignmentFailures.
  if (!response) {
    handleAssignmentFailure(response.error(), completed);
  } else if (response->Node && !response->Node->Endpoint.empty()) {
    handleAssignmentSuccess(response->Node->Endpoint, completed);
  } else {
    handleAssignmentFailure(base::Error("empty node assignment received"), completed);
  }
}

void StandardNodeAssigner::handleAssignmentSuccess(const std::string& newURL,
                                                   base::Clock::time_point time) {
  std::lock_guard lock(mu);
  const bool wasValid = assignmentValid;
  assignmentValid = true;
  assignmentFailures = 0;
  lastSuccessfulCheck = time;
  lastCheckTime = time;
  assignmentReason = "Assignment valid";

  // Confirming the same URL changes nothing. The first URL fills an empty one without counting as
  // a change. Only a later, different URL adds to `nodeURLChanges`.
  if (newURL == nodeURL) {
    log::Debug("✅ Node assignment confirmed: {}", base::Clip(newURL));
  } else if (nodeURL.empty()) {
    nodeURL = newURL;
    log::Info("🆕 Initial node assignment: {}", base::Clip(newURL));
  } else {
    log::Info("🔄 Node assignment updated from {} to {}", base::Clip(nodeURL), base::Clip(newURL));
    nodeURL = newURL;
    ++nodeURLChanges;
  }

  if (waitingForInitial) {
    waitingForInitial = false;
    initialAssignmentDone = true;
    log::Info("Initial assignment complete. Notifying waiters.");
    // This runs while `mu` is held exclusively, and waiters register under a shared lock of `mu`.
    // So a waiter is either already in the list or, arriving later, sees `initialAssignmentDone`.
    notifyWaitersUnlocked({.nodeURL = newURL, .err = std::nullopt});
  }
  // On the first success `wasValid` is also false, so this line is logged then too.
  if (!wasValid) log::Info("🟢 Assignment compliance restored - mining can resume");
}

void StandardNodeAssigner::handleAssignmentFailure(const base::Error& err,
                                                   base::Clock::time_point time) {
  std::lock_guard lock(mu);
  // The count holds consecutive failures, because each success resets it to 0.
  ++assignmentFailures;
  lastCheckTime = time;

  const auto [category, severity] = categorizeAssignmentError(err);
  switch (severity) {
    case base::LogLevel::Error:
      log::Error("❌ Assignment check failed ({}): {}", category, err);
      break;
    case base::LogLevel::Warning:
      log::Warning("⚠️ Assignment check failed ({}): {}", category, err);
      break;
    default:
      log::Info("ℹ️ Assignment check failed ({}): {}", category, err);
      break;
  }

  const int64_t limit = config->MaxAssignmentFailures;
  // With a limit of 3, the first two failures keep the valid mark and the third clears it. Any
  // failure still shortens validity, since `lastCheckTime` then moves past `lastSuccessfulCheck`.
  if (assignmentFailures >= limit) {
    const bool wasValid = assignmentValid;
    assignmentValid = false;
    assignmentReason =
        fmt::format("Too many consecutive failures ({}/{}): {}", assignmentFailures, limit, category);
    if (wasValid) {
      log::Error("🔴 Assignment compliance lost after {} failures - mining paused",
                 assignmentFailures);
    }
  }

  if (!waitingForInitial) return;
  // With a limit of 3 and one failure, this logs retry 1/3 with 2 attempts remaining.
  if (assignmentFailures < limit) {
    log::Info("⏳ Initial assignment retry {}/{} - will retry in {} ({} attempts remaining)",
              assignmentFailures, limit, base::FormatDuration(recoveryInterval()),
              limit - assignmentFailures);
    return;
  }
  // `initialAssignmentDone` stays false here. A later success finds `waitingForInitial` false, so
  // it sends no notification, and WaitForInitialAssignment answers through its nodeURL branch.
  waitingForInitial = false;
  log::Error("Initial assignment failed after maximum retries. Notifying waiters.");
  notifyWaitersUnlocked({.nodeURL = "", .err = err});
}

void StandardNodeAssigner::notifyWaitersUnlocked(const assignmentResult& result) {
  std::vector<Waiter> waiters;
  {
    std::lock_guard lock(initialWaitersMu);
    // Swapping empties the shared list, so each waiter is answered by exactly one notification.
    waiters.swap(initialWaiters);
  }
  // Every queue has one slot and receives exactly one offer, so no offer is
  // lost or blocks, also for callers that have given up waiting.
  for (const auto& waiter : waiters) waiter->TryPut(result);
}

// The next scheduled check starts one check interval after the last one
// ended, so the last success is a little older than that interval by the
// time the next check answers. Until a check has ended after it, the last
// success also covers the time that check's request may take; a failed check
// ends that at once.
bool StandardNodeAssigner::isAssignmentCurrentlyValid() const {
  if (!assignmentValid || !lastSuccessfulCheck) return false;
  base::Duration limit = checkInterval();
  // With a 60 s check interval and a 10 s request timeout, a success stays valid for 70 s. After a
  // later failed check the same success is valid for only 60 s.
  if (lastCheckTime == lastSuccessfulCheck) limit += std::chrono::milliseconds(config->RequestTimeoutMS);
  return base::Clock::now() - *lastSuccessfulCheck < limit;
}

base::Result<std::string> StandardNodeAssigner::ValidateMiningCompliance() {
  std::shared_lock lock(mu);
  // Returns `nodeURL` only when both the mark and the age test pass.
  if (isAssignmentCurrentlyValid()) return nodeURL;
  return base::Fail(fmt::format("assignment not compliant: {}", assignmentReason));
}

std::string StandardNodeAssigner::GetNodeURL() {
  std::shared_lock lock(mu);
  return nodeURL;
}

int64_t StandardNodeAssigner::GetNodeURLChangeCount() {
  std::shared_lock lock(mu);
  return nodeURLChanges;
}

base::Status StandardNodeAssigner::ForceRecoveryMode(const std::string& reason) {
  base::ContextPtr started;
  {
    std::lock_guard lock(mu);
    if (assignmentValid) {
      log::Warning("🔄 Forcing assignment into recovery mode: {}", reason);
      assignmentValid = false;
      assignmentReason = fmt::format("Forced recovery: {}", reason);
      // Setting the count to the limit keeps the assignment invalid through further failures, and
      // only a success resets it. An assignment that is already invalid is left as it is.
      assignmentFailures = config->MaxAssignmentFailures;
    }
    started = ctx;
  }
  // Before Start there is nothing to distrust yet, and Start checks at once.
  if (started) immediateChecks.Spawn([this, started] { performAssignmentCheck(started); });
  return {};
}

base::Result<std::string> StandardNodeAssigner::WaitForInitialAssignment(
    const base::ContextPtr& caller) {
  // Created before locking. Its single slot takes the one notification even if this caller has
  // stopped waiting.
  auto waiter = std::make_shared<base::Channel<assignmentResult>>(1);
  {
    std::shared_lock lock(mu);
    if (initialAssignmentDone) return nodeURL;
    if (!waitingForInitial) {
      // The initial phase failed, but a later success set a URL. That URL is returned even if it
      // is not currently valid.
      if (!nodeURL.empty()) return nodeURL;
      return base::Fail(fmt::format("initial node assignment failed: {}", assignmentReason));
    }
    size_t waiting = 0;
    {
      std::lock_guard waitersLock(initialWaitersMu);
      initialWaiters.push_back(waiter);
      waiting = initialWaiters.size();
    }
    log::Info("Initial assignment not ready yet, adding caller to waiting list ({} waiters)",
              waiting);
  }
  // Waits outside every lock, so notifications and other queries proceed meanwhile.
  auto result = waiter->Receive(caller);
  // The caller's context ended first, so its own error is returned.
  if (!result) return base::Fail(*caller->Err());
  if (result->err) return base::Fail(*result->err);
  return result->nodeURL;
}

base::Status StandardNodeAssigner::ForceComplianceCheck() {
  auto started = startedContext();
  if (!started) return base::Fail("node assigner not started");
  // Blocks for the whole request. A failure below the limit can still leave the miner compliant
  // until the last success ages out.
  performAssignmentCheck(started);
  auto compliant = ValidateMiningCompliance();
  if (!compliant) return base::Fail(compliant.error());
  return {};
}

bool StandardNodeAssigner::IsAssignmentValid() {
  std::shared_lock lock(mu);
  return isAssignmentCurrentlyValid();
}

AssignmentStatus StandardNodeAssigner::GetAssignmentStatus() {
  std::shared_lock lock(mu);
  AssignmentStatus status;
  // This is the raw mark without the age test, so it can differ from IsAssignmentValid.
  status.Valid = assignmentValid;
  status.Reason = assignmentReason;
  // Before any check, LastCheck keeps its default time point.
  if (lastCheckTime) status.LastCheck = WallTime(*lastCheckTime);
  if (lastSuccessfulCheck) status.LastSuccessfulCheck = WallTime(*lastSuccessfulCheck);
  status.Failures = assignmentFailures;
  status.NodeURL = nodeURL;
  return status;
}

}  // namespace korvane::nodeassigner
