#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/duration.hpp"

namespace korvane::outbox {

struct RetryPolicy {
  base::Duration initial = std::chrono::seconds(1);
  base::Duration max = std::chrono::seconds(60);
};

// The wait before sending a solution again after its `failures`-th
// transient failure in a row: `initial`, doubled for each further failure
// up to `max`, then spread over ±20% by `jitter` (0 to 1) so that solutions
// failed together do not come back together. A wait the pool asked for
// (Retry-After) is kept to, up to `max`.
base::Duration RetryDelay(const RetryPolicy& policy, int64_t failures, double jitter,
                          std::optional<base::Duration> asked);

}  // namespace korvane::outbox
