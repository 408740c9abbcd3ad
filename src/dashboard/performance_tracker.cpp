/*
 * Stores recent attempt counts and their times in two parallel fixed-size vectors used as a ring,
 * under a shared mutex. AddAttempts overwrites the slot at currentIndex_ and advances it, wrapping
 * at the end. GetCurrentRate sums the slots stamped after the 30-second cutoff.
 */
#include "dashboard/performance_tracker.hpp"

#include <algorithm>
#include <mutex>

namespace korvane::dashboard {

PerformanceTracker::PerformanceTracker(int64_t windowSize, NowFunc now)
    : now_(std::move(now)),
      attempts_(static_cast<size_t>(std::max<int64_t>(windowSize, 1)), 0),
      timestamps_(attempts_.size()) {}

void PerformanceTracker::AddAttempts(int64_t count) {
  // The clock is read before the lock is taken, so now_ never runs while the lock is held.
  const auto when = now_();
  std::unique_lock lock(mu_);
  attempts_[currentIndex_] = count;
  timestamps_[currentIndex_] = when;
  currentIndex_ = (currentIndex_ + 1) % attempts_.size();
}

double PerformanceTracker::GetCurrentRate() const {
  const auto cutoff = now_() - kRateWindow;
  std::shared_lock lock(mu_);
  int64_t total = 0;
  bool any_valid = false;
  for (size_t i = 0; i < attempts_.size(); ++i) {
    // Slots never written are skipped. Samples of 300 and 600 attempts within the window give 900
    // / 30 = 30 per second, even if both arrived in the last second.
    if (timestamps_[i] && *timestamps_[i] > cutoff) {
      any_valid = true;
      total += attempts_[i];
    }
  }
  if (!any_valid) return 0;
  return static_cast<double>(total) / std::chrono::duration<double>(kRateWindow).count();
}

}  // namespace korvane::dashboard
