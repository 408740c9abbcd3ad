#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/context.hpp"
#include "workerpool/failed_start_backoff.hpp"
#include "workerpool/work.hpp"

namespace korvane::workerpool {

class Pool;
struct MiningFunctions;

// One worker of a pool: while its mining flag is up it takes work items back
// to back, each under the pool's per-item deadline; otherwise it idles,
// looking again at every idle poll.
class Worker {
 public:
  Worker(int id, Pool* pool);
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  int GetID() const { return id_; }
  // True while a work item runs.
  bool IsBusy() const { return busy_.load() == 1; }
  bool IsContinuousMining() const { return continuousMining_.load() == 1; }
  void StartContinuousMining() { continuousMining_.store(1); }
  void StopContinuousMining() { continuousMining_.store(0); }

  // Works until `ctx` is done; the current item ends first (its context is
  // derived from `ctx`, so a cancelled pool abandons it).
  void Run(const base::ContextPtr& ctx);

 private:
  // Runs one item; gives how long to wait before the next.
  base::Duration runContinuousPass(const base::ContextPtr& ctx);
  std::optional<WorkResult> executeWorkItem(const base::ContextPtr& ctx,
                                            const MiningFunctions& functions, const WorkItem& item);

  const int id_;
  Pool* const pool_;
  std::atomic<int32_t> busy_{0};
  std::atomic<int32_t> continuousMining_{0};
  FailedStartBackoff backoff_;  // only the worker's own thread uses it
};

std::unique_ptr<Worker> NewWorker(int id, Pool* pool);

}  // namespace korvane::workerpool
