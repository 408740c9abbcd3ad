#pragma once

#include <chrono>
#include <thread>

#include "base/context.hpp"
#include "localpool/pool_state.hpp"

namespace korvane::localpool {

// Advances the pool's epoch every `interval` on a thread of its own until
// the object goes away. `state` must outlive it.
class EpochTicker {
 public:
  EpochTicker(PoolState& state, std::chrono::milliseconds interval);
  ~EpochTicker();
  EpochTicker(const EpochTicker&) = delete;
  EpochTicker& operator=(const EpochTicker&) = delete;

 private:
  base::ContextPtr ctx_;
  base::CancelFunc cancel_;
  std::thread thread_;
};

}  // namespace korvane::localpool
