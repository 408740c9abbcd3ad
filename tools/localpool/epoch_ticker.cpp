/*
 * Advances the pool's epoch on a thread of its own and logs each failed advance. The loop runs
 * until the destructor cancels the shared context and joins the thread.
 */
#include "localpool/epoch_ticker.hpp"

#include "base/logger.hpp"

namespace korvane::localpool {

EpochTicker::EpochTicker(PoolState& state, std::chrono::milliseconds interval) {
  std::tie(ctx_, cancel_) = base::Context::WithCancel(base::Context::Background());
  thread_ = std::thread([&state, interval, ctx = ctx_] {
    while (!ctx->WaitFor(interval)) {
      if (auto next = state.AdvanceEpoch("timer"); !next) {
        base::log::WithError(next.error()).Error("Epoch timer failed to advance the epoch");
      }
    }
  });
}

EpochTicker::~EpochTicker() {
  // Cancelling comes before joining because the loop ends only once the context is cancelled, so
  // joining first would wait forever.
  cancel_();
  thread_.join();
}

}  // namespace korvane::localpool
