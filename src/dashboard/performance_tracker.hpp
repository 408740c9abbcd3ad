#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "base/duration.hpp"

namespace korvane::dashboard {

// A fixed ring of recent attempt counts giving the attempt rate over the last
// 30 seconds. Recording a sample allocates nothing.
class PerformanceTracker {
 public:
  using NowFunc = std::function<base::Clock::time_point()>;

  // The span the current rate covers; also its divisor, whatever span the
  // samples actually cover.
  static constexpr base::Duration kRateWindow = std::chrono::seconds(30);

  // `windowSize` slots (at least one); the oldest sample is overwritten once
  // all are used.
  explicit PerformanceTracker(
      int64_t windowSize, NowFunc now = [] { return base::Clock::now(); });

  void AddAttempts(int64_t count);
  // Attempts of the samples recorded strictly within the last 30 seconds,
  // divided by 30; 0 without such samples.
  double GetCurrentRate() const;

 private:
  const NowFunc now_;
  mutable std::shared_mutex mu_;
  std::vector<int64_t> attempts_;
  std::vector<std::optional<base::Clock::time_point>> timestamps_;  // empty: never written
  size_t currentIndex_ = 0;
};

}  // namespace korvane::dashboard
