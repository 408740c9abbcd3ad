#include "outbox/retry_delay.hpp"

#include <algorithm>

namespace korvane::outbox {
namespace {

constexpr double kSpread = 0.2;

}  // namespace

base::Duration RetryDelay(const RetryPolicy& policy, int64_t failures, double jitter,
                          std::optional<base::Duration> asked) {
  base::Duration base = policy.initial;
  for (int64_t failure = 1; failure < failures && base < policy.max; ++failure) base *= 2;
  // Capped before the spread: capped after it, half the waits at the cap
  // would be the cap exactly, and solutions failed together would come back
  // together.
  base = std::min(base, policy.max);
  const double factor = 1.0 - kSpread + 2 * kSpread * std::clamp(jitter, 0.0, 1.0);
  const auto delay = std::chrono::duration_cast<base::Duration>(base * factor);
  if (!asked) return delay;
  return std::max(delay, std::min(*asked, policy.max));
}

}  // namespace korvane::outbox
