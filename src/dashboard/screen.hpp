#pragma once

#include <chrono>
#include <string>

#include "base/duration.hpp"
#include "dashboard/dashboard_state.hpp"

namespace korvane::dashboard {

// The whole terminal screen for `state`: clear-and-home control sequence,
// banner with the local time `wallNow`, then the miner, mining, GPU (only with
// GPU rates), solution and technical sections. `now` is the monotonic time
// used for the age of the last solution.
std::string RenderScreen(const DashboardState& state, base::Clock::time_point now,
                         std::chrono::system_clock::time_point wallNow);

}  // namespace korvane::dashboard
