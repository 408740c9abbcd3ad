/*
 * Polls the condition before each deadline check, so one that already holds returns true without
 * any sleep.
 */
#include "support/eventually.hpp"

#include <algorithm>
#include <thread>

namespace korvane::testing {

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  constexpr auto kLongestPause = std::chrono::milliseconds(20);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(pause);
    // Pauses run 1, 2, 4, 8 and 16 ms, then stay at 20 ms.
    pause = std::min(pause * 2, kLongestPause);
  }
  return true;
}

}  // namespace korvane::testing
