/*
 * Reads the device host's idle time from the environment and refuses any text that is not a whole
 * number from 0 to a day.
 */
#include "opencl/host_idle.hpp"

#include <chrono>

#include "base/parse_number.hpp"

namespace korvane::solveropencl {
namespace {

constexpr auto kDefaultIdle = std::chrono::seconds(30);
// A day in milliseconds: 86,400,000.
constexpr int64_t kMostIdleMs = 24LL * 60 * 60 * 1000;

}  // namespace

base::Result<std::optional<base::Duration>> HostIdleFromEnvironment(
    const solverprogram::EnvironmentLookup& environment) {
  const char* text = environment("KORVANE_OPENCL_HOST_IDLE_MS");
  if (text == nullptr || *text == '\0') return std::optional<base::Duration>(kDefaultIdle);
  const auto ms = base::ParseInt64(text);
  if (!ms || *ms < 0 || *ms > kMostIdleMs) {
    return base::Fail("KORVANE_OPENCL_HOST_IDLE_MS must be a whole number of milliseconds up to a day");
  }
  // 0 gives an empty optional, meaning no host; unset or empty text already gave 30 s above.
  if (*ms == 0) return std::optional<base::Duration>();
  return std::optional<base::Duration>(std::chrono::milliseconds(*ms));
}

}  // namespace korvane::solveropencl
