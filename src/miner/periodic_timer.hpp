#pragma once

#include "base/duration.hpp"

namespace korvane::miner {

// A ticker on a steady clock that keeps at most one undelivered tick: ticks
// that fall due while the previous one is still being handled merge into one.
class PeriodicTimer {
 public:
  PeriodicTimer(base::Clock::time_point start, base::Duration period)
      : period_(period), due_(start + period) {}

  base::Clock::time_point Due() const { return due_; }

  // Takes the tick due at or before `now`, if any.
  bool TakeTick(base::Clock::time_point now) {
    if (now < due_) return false;
    due_ += period_;
    // Ticks missed while busy collapse into the one just taken and, when more
    // than one period has passed, one more delivered at once.
    if (due_ < now) due_ = now;
    return true;
  }

 private:
  const base::Duration period_;
  base::Clock::time_point due_;
};

}  // namespace korvane::miner
