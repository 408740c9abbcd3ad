#pragma once

#include <chrono>
#include <functional>

#include "base/duration.hpp"

namespace korvane::dashboard {

// Where the dashboard reads the time: a monotonic clock for rates, uptime and
// ages (immune to wall-clock steps), and the wall clock for the banner only.
// Tests replace both.
struct TimeSource {
  std::function<base::Clock::time_point()> now = [] { return base::Clock::now(); };
  std::function<std::chrono::system_clock::time_point()> wallNow = [] {
    return std::chrono::system_clock::now();
  };
};

}  // namespace korvane::dashboard
