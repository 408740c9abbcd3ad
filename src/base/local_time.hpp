#pragma once

#include <chrono>
#include <string>

namespace korvane::base {

// RFC 3339 in the local time zone with whole seconds: 2026-12-16T09:30:00+01:00,
// or with "Z" when the local offset is zero.
std::string FormatLocalTime(std::chrono::system_clock::time_point when);

}  // namespace korvane::base
