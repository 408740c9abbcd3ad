/*
 * Runs a fixed set of worker threads and switches continuous mining on and off for them. The
 * constructor makes one cancellable context. Start launches one thread per Worker under that
 * context, and Stop or StopBy cancel it. StartContinuousMining publishes a fresh MiningFunctions
 * snapshot under miningMu_ and raises each worker's flag. Workers then fetch that snapshot through
 * functionsForPass at the start of every pass and report through handleWorkResult, which counts
 * items and runs solution callbacks on callbackTasks_. Locks are taken in a fixed order:
 * startedMu_ before workersMu_, and miningMu_ before workersMu_.
 */
#include "workerpool/pool.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/logger.hpp"
#include "workerpool/cpu_count.hpp"
#include "workerpool/exception_text.hpp"

namespace korvane::workerpool {
namespace log = base::log;

namespace {

// The progress line comes once per this many finished items.
constexpr uint64_t kProgressInterval = 1000;

}  // namespace

// A configured worker count below 1 falls back to the number of usable logical CPUs.
Pool::Pool(Config config)
    : name_(std::move(config.Name)),
      workerCount_(config.WorkerCount >= 1 ? config.WorkerCount : UsableCpuCount()),
      workTimeout_(config.WorkTimeout),
      idlePollInterval_(config.IdlePollInterval),
      failedStartDelay_(config.FailedStartDelay),
      failedStartDelayLimit_(config.FailedStartDelayLimit),
      failedStartHint_(config.FailedStartHint) {
  // The context is created once and never renewed, so after cancel_ runs, any thread started later
  // sees a done context and leaves Run at once.
  std::tie(ctx_, cancel_) = base::Context::WithCancel(base::Context::Background());
}

Pool::~Pool() {
  (void)Stop();
  // Stop only joins worker threads; solution callbacks run as separate tasks on callbackTasks_ and
  // are waited for here.
  callbackTasks_.WaitAll();
}

base::Status Pool::Start(const base::ContextPtr& /*ctx*/) {
  std::unique_lock started(startedMu_);
  if (started_) return base::Fail("worker pool already started");
  log::Info("Starting worker pool '{}' with {} workers", name_, workerCount_);
  // On failure started_ stays false, so a later Stop is a no-op.
  if (auto started = startWorkersUnlocked(); !started) return started;
  started_ = true;
  log::Info("Worker pool '{}' started with {} workers", name_, workerCount_);
  return {};
}

// The system may refuse threads (a worker count beyond its limits): the
// workers started so far are ended again, and the pool stays unstarted for
// good, as after Stop.
base::Status Pool::startWorkersUnlocked() {
  std::unique_lock lock(workersMu_);
  for (int id = 1; id <= workerCount_; ++id) {
    // Worker IDs are 1-based and also serve as the map keys.
    Worker* worker = (workers_[id] = NewWorker(id, this)).get();
    {
      // The count is raised before the thread exists, so StopBy can never see zero while a thread
      // is about to run; it is lowered again below if creating the thread throws.
      std::lock_guard running(runningMu_);
      ++runningWorkers_;
    }
    try {
      // Each thread decrements runningWorkers_ and notifies only after Run returns, which is what
      // StopBy waits on.
      threads_.emplace_back([this, worker, ctx = ctx_] {
        worker->Run(ctx);
        std::lock_guard running(runningMu_);
        --runningWorkers_;
        workerEnded_.notify_all();
      });
    } catch (const std::system_error& error) {
      {
        std::lock_guard running(runningMu_);
        --runningWorkers_;
      }
      lock.unlock();
      // This cancels the shared context, so the threads already started leave Run and are joined;
      // their Worker objects are then dropped.
      joinWorkersUnlocked();
      std::unique_lock relock(workersMu_);
      workers_.clear();
      return base::Fail(fmt::format("cannot start worker {} of {}: {}", id, workerCount_,
                                    error.what()));
    }
  }
  return {};
}

void Pool::joinWorkersUnlocked() {
  // Cancelling comes first because Run only returns once its context is done; joining without it
  // would block forever.
  cancel_();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
}

base::Status Pool::Stop() {
  std::unique_lock started(startedMu_);
  // Calling Stop on an unstarted or already stopped pool succeeds without doing anything; the
  // destructor relies on this.
  if (!started_) return {};
  log::Info("Stopping worker pool '{}'", name_);
  joinWorkersUnlocked();
  started_ = false;
  log::Info("Worker pool '{}' stopped", name_);
  return {};
}

bool Pool::StopBy(base::Clock::time_point deadline) {
  // Takes no startedMu_ and joins nothing; it cancels the same context that Stop later cancels
  // again.
  cancel_();
  {
    std::unique_lock running(runningMu_);
    // False on timeout with at least one worker still inside Run.
    if (!workerEnded_.wait_until(running, deadline, [this] { return runningWorkers_ == 0; })) {
      return false;
    }
  }
  // Waited for only after every worker has ended, so no new callback can be spawned; the same
  // deadline bounds both waits.
  return callbackTasks_.WaitAllUntil(deadline);
}

base::Status Pool::StartContinuousMining(WorkGeneratorFunc workGeneratorFn, WorkerFunc workerFn,
                                         SolutionCallbackFunc solutionCallbackFn) {
  {
    std::shared_lock started(startedMu_);
    // Only a shared lock, held just for this check and released before miningMu_ is taken.
    if (!started_) return base::Fail("worker pool not started");
  }
  std::lock_guard mining(miningMu_);
  // The check and the later store both happen under miningMu_, which is why only one of two
  // concurrent starts succeeds.
  if (continuousMining_.load()) return base::Fail("continuous mining already active");
  log::Info("Starting continuous asynchronous mining on pool '{}'", name_);
  // A new object is made on each start, and endWorkerMining tells starts apart by this pointer's
  // identity.
  functions_ = std::make_shared<const MiningFunctions>(MiningFunctions{
      std::move(workGeneratorFn), std::move(workerFn), std::move(solutionCallbackFn)});
  workCompleted_.store(0);
  solutionsFound_.store(0);
  continuousMining_.store(true);
  {
    std::shared_lock workers(workersMu_);
    for (const auto& [id, worker] : workers_) {
      worker->StartContinuousMining();
      log::Debug("Worker {} started continuous mining", id);
    }
  }
  log::Info("Continuous mining started on {} workers", workerCount_);
  return {};
}

void Pool::StopContinuousMining() {
  std::lock_guard mining(miningMu_);
  if (!continuousMining_.load()) return;
  log::Info("Stopping continuous mining on pool '{}'", name_);
  // The pool flag is lowered under miningMu_ first, so a worker whose next functionsForPass runs
  // after this gets null and lowers its own flag.
  continuousMining_.store(false);
  {
    std::shared_lock workers(workersMu_);
    for (const auto& [id, worker] : workers_) {
      worker->StopContinuousMining();
      log::Debug("Worker {} stopped continuous mining", id);
    }
  }
  log::Info("Continuous mining stopped. Work completed: {}, solutions found: {}",
            workCompleted_.load(), solutionsFound_.load());
}

PoolStatus Pool::Status() const {
  int busy = 0;
  {
    std::shared_lock workers(workersMu_);
    // A momentary count: flags may change while the map is walked.
    for (const auto& [id, worker] : workers_) busy += worker->IsBusy() ? 1 : 0;
  }
  return PoolStatus{
      .pool_name = name_,
      .worker_count = workerCount_,
      .busy_workers = busy,
      .available_workers = workerCount_ - busy,
      .continuous_mining = continuousMining_.load(),
      .work_completed = workCompleted_.load(),
      .solutions_found = solutionsFound_.load(),
  };
}

std::shared_ptr<const MiningFunctions> Pool::functionsForPass(Worker& worker) {
  std::lock_guard mining(miningMu_);
  if (!continuousMining_.load()) {
    worker.StopContinuousMining();
    return nullptr;
  }
  return functions_;
}

void Pool::endWorkerMining(Worker& worker,
                           const std::shared_ptr<const MiningFunctions>& functions) {
  std::lock_guard mining(miningMu_);
  // Example: a worker got snapshot A and its generator returned nothing, while a restart installed
  // B in the meantime; A differs from B, so the flag raised for B is left up.
  if (functions_ == functions) worker.StopContinuousMining();
}

void Pool::handleWorkResult(WorkResult result, const MiningFunctions& functions) {
  // fetch_add returns the old value, so the first item counted gives 1.
  const uint64_t completed = workCompleted_.fetch_add(1) + 1;
  if (result.Found) {
    solutionsFound_.fetch_add(1);
    if (functions.solutionCallback) {
      // The callback is copied and the result moved into the task, so it does not depend on
      // functions_ staying in place; exceptions are caught and logged so none escape the task.
      callbackTasks_.Spawn([callback = functions.solutionCallback, result = std::move(result)] {
        try {
          callback(result);
        } catch (...) {
          log::Error("Solution callback panic for work ID {}: {}", result.WorkID,
                     CurrentExceptionText());
        }
      });
    }
  }
  // With an interval of 1000, this logs at 1000, 2000, and so on.
  if (completed % kProgressInterval == 0) {
    log::Debug("Worker pool {}: {} mining attempts completed, {} solutions found", name_, completed,
               solutionsFound_.load());
  }
}

std::shared_ptr<Pool> NewPool(const std::optional<Config>& config) {
  return std::make_shared<Pool>(config.value_or(DefaultConfig()));
}

}  // namespace korvane::workerpool
