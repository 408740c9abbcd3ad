/*
 * Reads the device host's idle and silence times from the environment as whole milliseconds,
 * falling back to defaults when a variable is unset or empty.
 */
#include "opencl/host_timing.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/parse_number.hpp"

namespace korvane::solveropencl {
namespace {

constexpr auto kDefaultIdle = std::chrono::seconds(30);
constexpr auto kDefaultSilence = std::chrono::seconds(1);
// One day: 24 × 60 × 60 × 1000 = 86,400,000 ms.
constexpr int64_t kMostMs = 24LL * 60 * 60 * 1000;

// The milliseconds `name` gives, `fallback` when it is unset or empty.
base::Result<int64_t> Milliseconds(const solverprogram::EnvironmentLookup& environment, const char* name,
                                   int64_t fallback) {
  const char* text = environment(name);
  // An empty value counts as unset, so a variable set to nothing gives the fallback.
  if (text == nullptr || *text == '\0') return fallback;
  const auto ms = base::ParseInt64(text);
  // Non-numeric, negative or over-a-day values are refused with the variable's name.
  if (!ms || *ms < 0 || *ms > kMostMs) {
    return base::Fail(fmt::format("{} must be a whole number of milliseconds up to a day", name));
  }
  return *ms;
}

}  // namespace

base::Result<std::optional<base::Duration>> HostIdleFromEnvironment(
    const solverprogram::EnvironmentLookup& environment) {
  const auto ms = Milliseconds(environment, "KORVANE_OPENCL_HOST_IDLE_MS",
                               std::chrono::milliseconds(kDefaultIdle).count());
  if (!ms) return base::Fail(ms.error());
  // 0 gives an empty optional rather than a zero duration, and TryDeviceHost then uses no host.
  if (*ms == 0) return std::optional<base::Duration>();
  return std::optional<base::Duration>(std::chrono::milliseconds(*ms));
}

base::Result<base::Duration> HostSilenceFromEnvironment(const solverprogram::EnvironmentLookup& environment) {
  const auto ms = Milliseconds(environment, "KORVANE_OPENCL_HOST_SILENCE_MS",
                               std::chrono::milliseconds(kDefaultSilence).count());
  if (!ms) return base::Fail(ms.error());
  // Unlike the idle time, a silence of 0 is refused instead of turning anything off.
  if (*ms == 0) return base::Fail("KORVANE_OPENCL_HOST_SILENCE_MS must be above 0");
  return std::chrono::milliseconds(*ms);
}

}  // namespace korvane::solveropencl
