/*
 * Handles the pool manager's epoch-change and credential-sync callbacks, which
 * initializePoolClient registers. On an epoch change, a restart callback set through
 * SetEpochRestartCallback takes over the whole restart. Without one, the miner restarts continuous
 * mining in place: it stops the worker pool, then polls until the busy workers drain or
 * timings_.drain_limit passes, then starts mining again. A credential sync only logs, because the
 * CredentialAdapter forwards every query to the same manager. Each handler first takes a snapshot
 * of the run's context and returns early when the context is missing or done.
 */
#include "base/logger.hpp"
#include "base/text.hpp"
#include "miner/miner.hpp"

namespace korvane::miner {
namespace {

// Gap between two checks of the busy-worker count; each wait also wakes early when the context
// ends.
constexpr auto kDrainPollInterval = std::chrono::milliseconds(100);

// Keeps the first 8 characters and adds "...": a 12-character text becomes its first 8 characters
// plus "...", and a text of 8 or fewer comes back unchanged.
std::string ShortenedForLog(const std::string& text) {
  return text.size() > 8 ? text.substr(0, 8) + "..." : text;
}

}  // namespace

void Miner::handleEpochChange(int64_t oldEpoch, int64_t newEpoch) {
  base::log::Info("🔄 Epoch changed: {} → {}", oldEpoch, newEpoch);
  // Null until Run stores a context, and done once the run is stopping; either way there is
  // nothing to restart.
  const auto ctx = context();
  if (!ctx || ctx->IsDone()) {
    base::log::Debug("Miner context cancelled, skipping epoch change handling");
    return;
  }
  // The callback is copied under mu_ and called outside it, so it never runs with the
  // non-recursive mutex held; a call into context() or poolManagerSnapshot() from it would
  // otherwise block forever.
  EpochRestartCallback restart;
  {
    std::lock_guard lock(mu_);
    restart = epochRestartCallback_;
  }
  if (restart) {
    base::log::Debug("Using epoch restart callback for clean process restart");
    restart(oldEpoch, newEpoch);
    return;
  }

  base::log::Info("No restart callback configured, performing in-process mining restart");
  // Nothing to restart: startContinuousMining reads the epoch from the manager afresh each time it
  // starts.
  if (!workerPool_->IsContinuousMining()) {
    base::log::Debug("Continuous mining not active, epoch change noted for next start");
    return;
  }
  base::log::Debug("Stopping continuous mining due to epoch change");
  workerPool_->StopContinuousMining();
  base::log::Debug("Waiting for workers to complete current work items with old epoch...");
  // Lets work items built with the old epoch drain before the new configuration is made; a timeout
  // does not stop the restart.
  waitForWorkersToStop();
  base::log::Debug("Restarting continuous mining with new epoch");
  // startContinuousMining reads the epoch and credentials again from the manager, so the new
  // MiningConfig carries the new epoch.
  if (auto started = startContinuousMining(ctx); !started) {
    base::log::WithError(started.error()).Error("Failed to restart continuous mining with new epoch");
    return;
  }
  base::log::Info("✅ Continuous mining restarted successfully with new epoch");
}

void Miner::handleCredentialSync(const std::string& signerPK, const std::string& signerPOP) {
  base::log::Info("🔄 Signer credentials synchronized: pk={}, pop={}", base::Clip(signerPK),
                  ShortenedForLog(signerPOP));
  const auto ctx = context();
  if (!ctx || ctx->IsDone()) {
    base::log::Debug("Miner context cancelled, skipping credential sync handling");
  } else if (workerPool_->IsContinuousMining()) {
    base::log::Info("✅ Credentials updated - mining will use new credentials for future work items");
    base::log::Debug(
        "🔧 Next sol_seed generation will automatically use updated credentials from the same "
        "manager instance");
  } else {
    base::log::Debug("Continuous mining not active, new credentials will be used when mining starts");
  }
}

void Miner::waitForWorkersToStop() {
  const auto ctx = context();
  const auto start = base::Clock::now();
  // Elapsed time is measured from the single start point, so the total wait is bounded by
  // drain_limit however many polls it takes.
  while (base::Clock::now() - start < timings_.drain_limit) {
    const int busy = workerPool_->Status().busy_workers;
    if (busy == 0) {
      base::log::Debug("All workers have stopped processing old work items");
      return;
    }
    base::log::Debug("Waiting for {} busy workers to finish old work items...", busy);
    // A true return from WaitFor ends the drain early; the caller then goes on to restart.
    if (ctx->WaitFor(kDrainPollInterval)) {
      base::log::Debug("Context cancelled while waiting for workers to stop");
      return;
    }
  }
  // The busy count is read again for the warning, so it may differ from the last polled value.
  base::log::Warning(
      "Timed out waiting for workers to stop - {} workers still busy after {}. Proceeding with "
      "restart anyway.",
      workerPool_->Status().busy_workers, base::FormatDuration(timings_.drain_limit));
}

}  // namespace korvane::miner
