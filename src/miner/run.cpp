/*
 * Starts mining in a fixed order: node assigner, initial node URL, solver check, pool client
 * manager, solution outbox, worker pool, continuous mining. After each part a stop step goes into
 * a ShutdownSteps, so leaving Run at any point stops what was started, in reverse order. runLoop
 * then blocks until the context is done. Meanwhile two periodic timers drive dashboard refreshes
 * and monitoring passes, which follow node URL changes and pause or resume continuous mining on
 * the assigner's compliance verdict. KeepSolutionsInHand stops the outbox, then the workers within
 * a limit.
 */
#include <algorithm>

#include "base/logger.hpp"
#include "base/text.hpp"
#include "miner/miner.hpp"
#include "miner/periodic_timer.hpp"
#include "miner/shutdown_steps.hpp"

namespace korvane::miner {

base::Status Miner::Run(const base::ContextPtr& ctx) {
  {
    std::lock_guard lock(mu_);
    ctx_ = ctx;
  }
  base::log::Info("Starting miner...");
  dashboard_->SetStatus("Initializing");
  base::log::Info("Worker: {}, Miner: {}", config_.WorkerName, config_.MinerName);
  base::log::Info("Threads: {}", config_.Threads);
  base::log::Info("External solver path: {}", config_.ExternalSolverPath);

  base::log::Info("🌐 Starting node assigner...");
  dashboard_->SetAssignment("Connecting");
  // A failed start returns before its stop step is registered, so nothing is undone for it.
  if (auto started = nodeAssigner_->Start(ctx); !started) return started;
  ShutdownSteps shutdown;
  shutdown.Add([this] { (void)nodeAssigner_->Stop(); });

  auto nodeURL = initialNodeURL(ctx);
  if (!nodeURL) return base::Fail(nodeURL.error());
  checkSolver();

  (void)initializePoolClient(*nodeURL);
  auto manager = poolManagerSnapshot();
  // Registered before Start, so the manager is stopped even when its start fails.
  shutdown.Add([manager] { manager->Stop(); });
  // Set before any monitoring pass, so followNodeURL compares later assignments against the URL
  // the pool client was built with.
  currentNodeURL_ = *nodeURL;
  if (auto started = manager->Start(ctx); !started) {
    return base::Fail(base::Error::Wrap("failed to start pool client manager", started.error()));
  }
  // Solutions an earlier process kept go out once the pool has named its epoch.
  if (auto started = outbox_->Start(manager->GetCurrentEpoch()); !started) {
    return base::Fail(base::Error::Wrap("failed to start solution senders", started.error()));
  }

  base::log::Info("Starting worker pool with {} workers", workerPool_->GetWorkerCount());
  if (auto started = workerPool_->Start(ctx); !started) {
    return base::Fail(base::Error::Wrap("failed to start worker pool", started.error()));
  }
  shutdown.Add([this] { (void)workerPool_->Stop(); });

  if (auto started = startContinuousMining(ctx); !started) {
    return base::Fail(base::Error::Wrap("failed to start continuous mining", started.error()));
  }
  shutdown.Add([this] { workerPool_->StopContinuousMining(); });
  // First at a stop, before the workers hand in their last solutions:
  // nothing more is sent, and what waits is sent by the next process.
  shutdown.Add([this] { outbox_->Stop(); });
  dashboard_->SetStatus("Mining active");

  runLoop(ctx);
  base::log::Info("Mining stopped");
  // Run has no successful end: it reports the context's error, and the shutdown steps run as it
  // returns, with the outbox stopped first.
  return base::Fail(*ctx->Err());
}

// The deadline is fixed before the outbox stops, so stopping it counts against the limit; with the
// outbox already stopped, solutions the workers hand in are not sent.
void Miner::KeepSolutionsInHand(base::Duration limit) {
  const auto deadline = base::Clock::now() + limit;
  outbox_->Stop();
  if (workerPool_->StopBy(deadline)) return;
  base::log::With("limit", limit)
      .Warning("⚠️ Stop limit reached - a solution still in hand may not be kept");
}

base::Result<std::string> Miner::initialNodeURL(const base::ContextPtr& ctx) {
  if (bypassMode_) {
    base::log::Info("🎯 Bypass mode - using direct URL");
    dashboard_->SetAssignment("Bypass mode");
    return nodeAssigner_->WaitForInitialAssignment(ctx);
  }
  base::log::Info("🔄 Waiting for initial node assignment from pool...");
  dashboard_->SetAssignment("Pending assignment");
  auto nodeURL = nodeAssigner_->WaitForInitialAssignment(ctx);
  if (!nodeURL) {
    base::log::Error("Failed to get initial node assignment: {}", nodeURL.error());
    dashboard_->SetAssignment("Assignment failed");
    return nodeURL;
  }
  base::log::Info("✅ Initial node assignment received: {}", base::Clip(*nodeURL));
  dashboard_->SetAssignment("Assignment received");
  return nodeURL;
}

void Miner::checkSolver() {
  if (auto valid = solver_->ValidateSolver(); !valid) {
    base::log::WithError(valid.error())
        .Warning("External solver validation failed, will continue with mock jobs");
    base::log::Info("Note: For real mining, ensure the solver binary is available at the configured path");
    return;
  }
  base::log::Info("External solver validated successfully");
}

// Waits for the dashboard and status ticks until `ctx` is done; the two
// timers share this task, so a long monitoring pass delays both.
void Miner::runLoop(const base::ContextPtr& ctx) {
  // Both timers share one start instant, so each first fires one full period after the loop
  // begins.
  const auto start = base::Clock::now();
  PeriodicTimer statusTicker(start, timings_.status_interval);
  PeriodicTimer dashboardTicker(start, timings_.dashboard_interval);
  for (;;) {
    const auto next = std::min(statusTicker.Due(), dashboardTicker.Due());
    // Clamped at zero because a due time already passed, as after a long monitoring pass, would
    // give a negative wait; WaitFor returning true means the context is done.
    if (ctx->WaitFor(std::max(next - base::Clock::now(), base::Duration::zero()))) return;
    const auto now = base::Clock::now();
    // One tick per iteration, dashboard first: with 1 s and 5 s periods, at 5 s the dashboard tick
    // is taken, the next wait is zero since the status tick is still due, and the pass runs right
    // after.
    if (dashboardTicker.TakeTick(now)) {
      dashboard_->UpdateCurrentRate();
      dashboard_->Display();
    } else if (statusTicker.TakeTick(now)) {
      monitoringPass(ctx);
    }
  }
}

void Miner::monitoringPass(const base::ContextPtr& ctx) {
  followNodeURL();
  // Bypass mode skips the compliance check; when the check fails, credential checks and status
  // logging wait for a later pass.
  if (!bypassMode_ && !enforceCompliance(ctx)) return;
  validateMiningCredentials();
  logMiningStatus();
}

void Miner::followNodeURL() {
  const std::string nodeURL = nodeAssigner_->GetNodeURL();
  if (nodeURL.empty() || nodeURL == currentNodeURL_) return;
  base::log::Info("🔄 Node URL changed from {} to {} - updating pool client",
                  base::Clip(currentNodeURL_), base::Clip(nodeURL));
  if (auto updated = updatePoolClientURL(nodeURL); !updated) {
    base::log::WithError(updated.error()).Error("Failed to update pool client URL");
    return;
  }
  // Updated only after success, so a failed update is tried again on the next pass.
  currentNodeURL_ = nodeURL;
  base::log::Info("✅ Pool client URL successfully updated (manager instance preserved)");
}

bool Miner::enforceCompliance(const base::ContextPtr& ctx) {
  if (auto compliant = nodeAssigner_->ValidateMiningCompliance(); !compliant) {
    base::log::Warning("🔴 Mining compliance check failed: {}", compliant.error());
    workerPool_->StopContinuousMining();
    base::log::Info("Continuous mining paused - waiting for assignment compliance...");
    return false;
  }
  // Restarts continuous mining whenever it is not running, as after a failed check; a failed
  // restart is only logged, and the next passing check tries again.
  if (!workerPool_->IsContinuousMining()) {
    base::log::Info("🟢 Assignment compliance restored - resuming continuous mining");
    if (auto started = startContinuousMining(ctx); !started) {
      base::log::WithError(started.error()).Error("Failed to restart continuous mining");
    }
  }
  return true;
}

}  // namespace korvane::miner
