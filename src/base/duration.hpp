#pragma once

#include <chrono>
#include <string>

namespace korvane::base {

using Duration = std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;

// The compact text of a duration: "0s", "100ms", "2.5s", "1m0s", "1h0m0s",
// "1.5µs", "-30s".
std::string FormatDuration(Duration d);

}  // namespace korvane::base
