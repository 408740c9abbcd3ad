#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "base/duration.hpp"

namespace korvane::base {

// How long a Retry-After header asks the client to wait: whole seconds
// ("120") or an HTTP date, counted from `now`. A date in the past is no wait
// at all; anything else that is not one of the two forms is nothing.
std::optional<Duration> ParseRetryAfter(std::string_view value,
                                        std::chrono::system_clock::time_point now);

}  // namespace korvane::base
