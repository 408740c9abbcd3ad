#include "workerpool/failed_start_backoff.hpp"

#include <algorithm>

#include "base/logger.hpp"

namespace korvane::workerpool {
namespace log = base::log;

// Needs both a failure and a duration under one second. A quick clean run without a solution is
// not a failed start.
bool IsFailedStart(const WorkResult& result) {
  return !result.RunFailure.empty() && result.Duration < kFailedStartWindow;
}

FailedStartBackoff::FailedStartBackoff(int workerID, base::Duration delay, base::Duration limit,
                                       std::string hint)
    : workerID_(workerID), delay_(delay), limit_(std::max(delay, limit)), hint_(std::move(hint)) {}

base::Duration FailedStartBackoff::After(const WorkResult& result) {
  if (IsFailedStart(result)) {
    ++failedStarts_;
    if (current_ == base::Duration::zero()) {
      current_ = delay_;
      log::With("worker_id", workerID_)
          .With("failure", result.RunFailure)
          .Warning("⚠️ Worker {}: solver failed right after starting ({}) - waiting {} before the "
                   "next run, up to {} while it keeps failing{}",
                   workerID_, result.RunFailure, base::FormatDuration(current_),
                   base::FormatDuration(limit_), hint_.empty() ? "" : " - " + hint_);
    } else {
      // Example: a delay of 100 ms and a limit of 5 s give 100, 200, 400, 800, 1600 and 3200 ms,
      // then 5000 ms from then on.
      current_ = std::min(current_ * 2, limit_);
    }
    return current_;
  }
  // A short run with no failure and no solution leaves current_ as it is. It returns no pause, but
  // the next failed start doubles from the earlier value.
  const bool ranNormally = result.Found || result.Duration >= kFailedStartWindow;
  if (ranNormally && current_ != base::Duration::zero()) {
    log::With("worker_id", workerID_)
        .With("failed_starts", failedStarts_)
        .Warning("🔄 Worker {}: solver runs again after {} failed starts - backoff ended", workerID_,
                 failedStarts_);
    current_ = base::Duration::zero();
    failedStarts_ = 0;
  }
  return base::Duration::zero();
}

}  // namespace korvane::workerpool
