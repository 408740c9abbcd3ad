#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "base/channel.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/result.hpp"

namespace korvane::app {

// How the miner's run ended, as the main flow needs to know it: a failure of
// the run itself, or nothing. A stop the main flow asked for (a signal, an
// epoch restart) ends the run with the cancellation it caused; that is not a
// failure, whichever thread gets there first.
class MinerOutcome {
 public:
  // Called by the miner task with the error its run gave. Records and logs it
  // unless the main flow has already begun a stop; true when recorded.
  bool ReportFailure(const base::Error& error);
  // Called by the main flow before it cancels the run: nothing is recorded
  // from here on. Gives the failure recorded before, if any.
  std::optional<base::Error> BeginStop();

 private:
  std::mutex mutex_;
  bool stopping_ = false;
  std::optional<base::Error> failure_;
};

using MinerRun = std::function<base::Status(const base::ContextPtr& ctx)>;

// Runs `run` on a detached task. A failure of its own is recorded in
// `outcome` before the root context is cancelled, so the main flow sees it.
// `outcome` must outlive the task.
void StartMinerTask(MinerRun run, const base::ContextPtr& ctx, const base::CancelFunc& cancel,
                    MinerOutcome& outcome);

// Waits for a shutdown signal or for the run to fail, stops the run, lets
// `keepSolutionsInHand` put what the run already holds on disk (it bounds
// its own wait), and gives the exit status: 1 after a failure of the run, 0
// after a signal or an epoch restart.
int WaitForEnd(const base::ContextPtr& ctx, const base::CancelFunc& cancel,
               base::Channel<int>& signals, MinerOutcome& outcome,
               const std::function<void()>& keepSolutionsInHand);

}  // namespace korvane::app
