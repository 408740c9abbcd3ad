/*
 * Runs one pool worker's loop. Run keeps checking the pool's context and the worker's
 * continuous-mining flag, and waits idlePollInterval_ between checks while the flag is down. Each
 * pass gets the current MiningFunctions from the pool, generates an item, and runs it under a
 * per-item timeout context. It then applies backoff_ to the result and hands that result to the
 * pool. BusyScope and CancelOnExit reset the busy flag and cancel the item context on every way
 * out, exceptions included.
 */
#include "workerpool/worker.hpp"

#include "base/logger.hpp"
#include "workerpool/exception_text.hpp"
#include "workerpool/pool.hpp"

namespace korvane::workerpool {
namespace log = base::log;

namespace {

// Lowers the busy flag on every way out of a pass.
class BusyScope {
 public:
  explicit BusyScope(std::atomic<int32_t>& busy) : busy_(busy) { busy_.store(1); }
  ~BusyScope() { busy_.store(0); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  std::atomic<int32_t>& busy_;
};

// Ends an item's context on every way out, releasing its deadline at once.
class CancelOnExit {
 public:
  explicit CancelOnExit(base::CancelFunc cancel) : cancel_(std::move(cancel)) {}
  ~CancelOnExit() { cancel_(); }
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;

 private:
  base::CancelFunc cancel_;
};

}  // namespace

Worker::Worker(int id, Pool* pool)
    : id_(id), pool_(pool), backoff_(id, pool->failedStartDelay_, pool->failedStartDelayLimit_,
               pool->failedStartHint_) {}

void Worker::Run(const base::ContextPtr& ctx) {
  log::Debug("Worker {} started", id_);
  for (;;) {
    if (ctx->IsDone()) {
      log::Debug("Worker {} received shutdown signal", id_);
      break;
    }
    if (IsContinuousMining()) {
      // A positive wait from backoff delays the next pass; WaitFor returns true once the context
      // is done, which ends the loop.
      if (const auto wait = runContinuousPass(ctx); wait > base::Duration::zero()) {
        if (ctx->WaitFor(wait)) break;
      }
      continue;
    }
    if (ctx->WaitFor(pool_->idlePollInterval_)) break;
  }
  log::Debug("Worker {} stopped", id_);
}

base::Duration Worker::runContinuousPass(const base::ContextPtr& ctx) {
  // Null means mining is off and this worker's flag is already lowered, so the loop goes back to
  // idling.
  const auto functions = pool_->functionsForPass(*this);
  if (!functions) return {};
  std::optional<WorkItem> item;
  // A missing generator is treated the same as one that returns no item.
  if (functions->generator) item = functions->generator();
  if (!item) {
    log::Debug("Worker {}: No work generator available, stopping continuous mining", id_);
    pool_->endWorkerMining(*this, functions);
    return {};
  }
  // The worker counts as busy only while its item runs, not during generation.
  BusyScope busy(busy_);
  auto result = executeWorkItem(ctx, *functions, *item);
  // Null only when the worker function threw; such an item is neither counted nor passed to
  // backoff.
  if (!result) return {};
  result->WorkerID = id_;
  // The backoff is computed before the result is moved away into handleWorkResult.
  const base::Duration wait = backoff_.After(*result);
  pool_->handleWorkResult(std::move(*result), *functions);
  return wait;
}

std::optional<WorkResult> Worker::executeWorkItem(const base::ContextPtr& ctx,
                                                  const MiningFunctions& functions,
                                                  const WorkItem& item) {
  const auto start = base::Clock::now();
  // A missing worker function gives an error result rather than null, so the item is still
  // counted.
  if (!functions.worker) {
    WorkResult result;
    result.WorkID = item.WorkID;
    result.WorkerID = id_;
    result.Error = base::Error("no worker function available");
    result.Duration = base::Clock::now() - start;
    return result;
  }
  // The item context is a child of the pool context, so Stop cancels it too, while workTimeout_
  // bounds this one item.
  auto [item_ctx, cancel] = base::Context::WithTimeout(ctx, pool_->workTimeout_);
  CancelOnExit cancel_on_exit(std::move(cancel));
  std::optional<WorkResult> result;
  try {
    result = functions.worker(item_ctx, item);
  } catch (...) {
    log::Error("Worker {} panic during work execution: {}", id_, CurrentExceptionText());
    return std::nullopt;
  }
  // A worker function that returns nothing still gives an empty, counted result; WorkID, WorkerID
  // and Duration are set here whatever the function filled in.
  if (!result) result.emplace();
  result->Duration = base::Clock::now() - start;
  result->WorkID = item.WorkID;
  result->WorkerID = id_;
  return result;
}

std::unique_ptr<Worker> NewWorker(int id, Pool* pool) { return std::make_unique<Worker>(id, pool); }

}  // namespace korvane::workerpool
