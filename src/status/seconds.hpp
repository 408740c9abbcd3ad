#pragma once

#include <chrono>

#include "base/duration.hpp"

namespace korvane::status {

// A duration in seconds, with its fraction, as the summary and the history
// give them.
inline double Seconds(base::Duration duration) { return std::chrono::duration<double>(duration).count(); }

}  // namespace korvane::status
