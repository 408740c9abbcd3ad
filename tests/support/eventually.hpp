#pragma once

#include <chrono>
#include <functional>

namespace korvane::testing {

// Polls `condition` until it holds (true) or `limit` passes (false). The
// pause between polls grows from 1 ms to 20 ms, so a quick event is seen at
// once and a slow one does not keep a loaded machine busy.
bool Eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace korvane::testing
