#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "workerpool/config.hpp"
#include "workerpool/detached_tasks.hpp"
#include "workerpool/work.hpp"
#include "workerpool/worker.hpp"

namespace korvane::workerpool {

// The three functions of one start of continuous mining.
struct MiningFunctions {
  WorkGeneratorFunc generator;
  WorkerFunc worker;
  SolutionCallbackFunc solutionCallback;
};

// A snapshot of a pool's state.
struct PoolStatus {
  std::string pool_name;
  int worker_count = 0;
  int busy_workers = 0;
  int available_workers = 0;
  bool continuous_mining = false;
  uint64_t work_completed = 0;   // since continuous mining was last started
  uint64_t solutions_found = 0;  // since continuous mining was last started
};

// A fixed set of workers that mine back to back while continuous mining is
// on. Life: Start once, any number of StartContinuousMining /
// StopContinuousMining pairs, then Stop, which ends the workers for good.
// Every operation is safe to call from any thread.
class Pool {
 public:
  explicit Pool(Config config);
  // Stops the workers and waits for running solution callbacks.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Starts the workers, idle. They run under the pool's own context, not `ctx`.
  base::Status Start(const base::ContextPtr& ctx);
  // Cancels the pool's context, abandoning running items, and returns once
  // every worker has ended. Always succeeds.
  base::Status Stop();
  // Cancels the pool's context like Stop and waits, until `deadline` at
  // most, for every worker to end its item (a solver that had already
  // reported gives its result) and for the solution callbacks of those
  // results to return. True when all of them did in time; the rest go on
  // ending on their own. Stop still joins the workers afterwards.
  bool StopBy(base::Clock::time_point deadline);

  // Sets the functions and raises every worker's flag. Of two concurrent
  // starts exactly one succeeds. Resets the work and solution counts.
  base::Status StartContinuousMining(WorkGeneratorFunc workGeneratorFn, WorkerFunc workerFn,
                                     SolutionCallbackFunc solutionCallbackFn);
  // Lowers every worker's flag; running items end on their own.
  void StopContinuousMining();

  PoolStatus Status() const;
  int GetWorkerCount() const { return workerCount_; }
  bool IsContinuousMining() const { return continuousMining_.load(); }

 private:
  friend class Worker;

  // The functions for a worker's next pass, or null after lowering the
  // worker's flag when continuous mining is off.
  std::shared_ptr<const MiningFunctions> functionsForPass(Worker& worker);
  // Lowers the worker's flag unless mining has been restarted since
  // `functions` were handed out.
  void endWorkerMining(Worker& worker, const std::shared_ptr<const MiningFunctions>& functions);
  // Starts a thread per worker, or none at all. Needs startedMu_.
  base::Status startWorkersUnlocked();
  // Cancels the pool's context and joins every worker thread. Needs startedMu_.
  void joinWorkersUnlocked();
  // Counts a finished item and hands a found solution to the callback on a
  // task of its own.
  void handleWorkResult(WorkResult result, const MiningFunctions& functions);

  const std::string name_;
  const int workerCount_;
  const base::Duration workTimeout_;
  const base::Duration idlePollInterval_;
  const base::Duration failedStartDelay_;
  const base::Duration failedStartDelayLimit_;
  const std::string failedStartHint_;

  mutable std::shared_mutex workersMu_;
  std::map<int, std::unique_ptr<Worker>> workers_;

  // Serialises the mining switches and guards the functions, so a worker
  // never sees a half-made start or a flag from an older one.
  mutable std::mutex miningMu_;
  std::atomic<bool> continuousMining_{false};
  std::shared_ptr<const MiningFunctions> functions_;

  std::atomic<uint64_t> workCompleted_{0};
  std::atomic<uint64_t> solutionsFound_{0};

  base::ContextPtr ctx_;
  base::CancelFunc cancel_;
  std::vector<std::thread> threads_;
  DetachedTasks callbackTasks_;
  // Worker threads whose Run has not returned, for StopBy.
  std::mutex runningMu_;
  std::condition_variable workerEnded_;
  int runningWorkers_ = 0;

  mutable std::shared_mutex startedMu_;
  bool started_ = false;
};

// A pool for `config`, or for DefaultConfig() when absent; a worker count
// below 1 becomes the number of usable logical CPUs.
std::shared_ptr<Pool> NewPool(const std::optional<Config>& config = std::nullopt);

}  // namespace korvane::workerpool
