#include "app/miner_task.hpp"

#include <thread>

#include "base/logger.hpp"

namespace korvane::app {

bool MinerOutcome::ReportFailure(const base::Error& error) {
  std::lock_guard lock(mutex_);
  if (stopping_ || failure_) return false;
  base::log::Error("Miner error: {}", error);
  failure_ = error;
  return true;
}

std::optional<base::Error> MinerOutcome::BeginStop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  return failure_;
}

void StartMinerTask(MinerRun run, const base::ContextPtr& ctx, const base::CancelFunc& cancel,
                    MinerOutcome& outcome) {
  std::thread([run = std::move(run), ctx, cancel, &outcome] {
    if (auto status = run(ctx); !status && outcome.ReportFailure(status.error())) cancel();
  }).detach();
}

int WaitForEnd(const base::ContextPtr& ctx, const base::CancelFunc& cancel,
               base::Channel<int>& signals, MinerOutcome& outcome,
               const std::function<void()>& keepSolutionsInHand) {
  if (signals.Receive(ctx)) {
    base::log::Info("Received shutdown signal, stopping miner...");
  } else {
    base::log::Info("Miner failed, stopping...");
  }
  const std::optional<base::Error> failure = outcome.BeginStop();
  // Cancelled first, so no new solver run starts while the stop waits.
  cancel();
  keepSolutionsInHand();
  // The process ends right after these records: the miner task, released by
  // the same cancellation, may still be logging its own stop, and nothing it
  // says may come after the verdict. The journal gets the verdict too.
  auto& logger = base::Logger::Instance();
  if (failure) {
    logger.WriteLast(base::LogLevel::Error, fmt::format("Miner exited with error: {}", *failure),
                     base::Logger::Echo::kStandardError);
    return 1;
  }
  logger.WriteLast(base::LogLevel::Info, "Miner stopped", base::Logger::Echo::kStandardError);
  return 0;
}

}  // namespace korvane::app
