#pragma once

#include <atomic>
#include <chrono>

#include "dashboard/time_source.hpp"

namespace korvane::dashboard {

// A clock that moves only when told; the wall clock moves with it. Other
// threads may read it while the test moves it.
class FakeTime {
 public:
  // 2026-03-04 05:06:07 UTC.
  static constexpr std::chrono::seconds kWallStart{1772600767};

  void Advance(base::Duration step) { elapsed_ += step.count(); }

  base::Clock::time_point Now() const {
    return base::Clock::time_point(std::chrono::hours(1000)) + Elapsed();
  }

  std::chrono::system_clock::time_point WallNow() const {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(kWallStart + Elapsed()));
  }

  TimeSource Source() {
    return TimeSource{
        .now = [this] { return Now(); },
        .wallNow = [this] { return WallNow(); },
    };
  }

 private:
  base::Duration Elapsed() const { return base::Duration(elapsed_.load()); }

  std::atomic<base::Duration::rep> elapsed_{0};
};

}  // namespace korvane::dashboard
