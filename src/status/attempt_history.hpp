#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/duration.hpp"

namespace korvane::status {

// The miner's running totals at one moment.
struct HistorySample {
  base::Clock::time_point time;
  std::chrono::system_clock::time_point wallTime;
  int64_t attempts = 0;   // since start
  int64_t solutions = 0;  // found since start, every tier
};

// A fixed ring of the most recent samples, oldest overwritten first. Safe
// for concurrent use.
class AttemptHistory {
 public:
  // Holds at most `capacity` samples (at least one).
  explicit AttemptHistory(size_t capacity);

  void Record(const HistorySample& sample);
  // Oldest first.
  std::vector<HistorySample> Samples() const;
  // Attempts per second over the `window` that ends at `latest`. The total
  // at the window's start is interpolated between the samples around it; a
  // window that reaches back before the oldest sample starts there instead.
  // 0 when no time has passed.
  double Rate(const HistorySample& latest, base::Duration window) const;

 private:
  mutable std::mutex mu_;
  const size_t capacity_;
  std::vector<HistorySample> ring_;
  size_t next_ = 0;  // the slot the next sample takes once the ring is full
};

}  // namespace korvane::status
