#pragma once

#include <memory>

#include "base/result.hpp"
#include "workerpool/mining_config.hpp"
#include "workerpool/pool.hpp"
#include "workerpool/work.hpp"

namespace korvane::workerpool {

// Builds the seed generator, the worker function and the solution callback
// (the config's SubmissionHandler, or DefaultSolutionCallback) for `config`
// and switches continuous mining on. Work IDs start again at 1. Refused while
// mining is active.
base::Status StartContinuousMining(const std::shared_ptr<Pool>& pool,
                                   std::shared_ptr<const MiningConfig> config);

// Runs the solver on one item, hands its parsed metrics to the metrics
// handler on the calling task, and turns its outcome into a WorkResult. Keeps
// no state between calls.
WorkerFunc CreateMiningWorkerFunc(std::shared_ptr<const MiningConfig> config);

// Logs a found solution that has nowhere to go.
void DefaultSolutionCallback(const WorkResult& result);

}  // namespace korvane::workerpool
