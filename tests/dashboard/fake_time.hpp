#pragma once

#include <chrono>

#include "dashboard/time_source.hpp"

namespace korvane::dashboard {

// A clock that moves only when told; the wall clock moves with it.
class FakeTime {
 public:
  // 2026-03-04 05:06:07 UTC.
  static constexpr std::chrono::seconds kWallStart{1772600767};

  void Advance(base::Duration step) { elapsed_ += step; }

  base::Clock::time_point Now() const {
    return base::Clock::time_point(std::chrono::hours(1000)) + elapsed_;
  }

  TimeSource Source() {
    return TimeSource{
        .now = [this] { return Now(); },
        .wallNow =
            [this] {
              return std::chrono::system_clock::time_point(
                  std::chrono::duration_cast<std::chrono::system_clock::duration>(kWallStart +
                                                                                  elapsed_));
            },
    };
  }

 private:
  base::Duration elapsed_{};
};

}  // namespace korvane::dashboard
