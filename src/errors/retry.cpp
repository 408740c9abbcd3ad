/*
 * Supplies the retry presets and the loop behind Retryer::Execute. run calls the attempt with a
 * per-attempt timeout context and stops at the first success. Otherwise it logs the failure and
 * pauses for calculateDelay before trying again. It gives up when the attempts run out or the
 * caller's context ends during a pause.
 */
#include "errors/retry.hpp"

#include <algorithm>
#include <cmath>

#include "base/logger.hpp"

namespace korvane::errors {

using namespace std::chrono_literals;

RetryConfig DefaultRetryConfig() { return RetryConfig{}; }

RetryConfig PoolManagerRetryConfig() {
  RetryConfig config;
  config.MaxAttempts = 5;
  config.InitialDelay = 2s;
  config.JitterPercent = 0.2;
  return config;
}

RetryConfig CheckinRetryConfig() {
  RetryConfig config;
  config.MaxDelay = 10s;
  return config;
}

Retryer::Retryer(RetryConfig config) : config_(std::move(config)) {}

Retryer NewRetryer(std::optional<RetryConfig> config) {
  return Retryer(config.value_or(DefaultRetryConfig()));
}

base::Duration Retryer::calculateDelay(int64_t attempt) const {
  // With the defaults, attempt 3 gives 1 s × 2² = 4 s. With a 10 s MaxDelay, attempt 5 would be 16
  // s and is capped at 10 s.
  const double delay = static_cast<double>(config_.InitialDelay.count()) *
                       std::pow(config_.BackoffFactor, static_cast<double>(attempt - 1));
  // The negated test also sends NaN to MaxDelay, because every comparison with NaN is false.
  if (!(delay <= static_cast<double>(config_.MaxDelay.count()))) return config_.MaxDelay;
  return base::Duration(static_cast<base::Duration::rep>(delay));
}

Retryer::Summary Retryer::run(const base::ContextPtr& ctx, const Attempt& attempt,
                              std::string_view component, std::string_view operation) const {
  const auto started = base::Clock::now();
  // A setting below one would end the run without ever trying, and without
  // an error to report.
  const int64_t max_attempts = std::max<int64_t>(config_.MaxAttempts, 1);
  Summary summary;
  for (int64_t number = 1; number <= max_attempts; ++number) {
    summary.attempts = number;
    auto [attempt_ctx, release] = base::Context::WithTimeout(ctx, config_.TimeoutPerAttempt);
    summary.error = attempt(attempt_ctx);
    // The attempt's context is released as soon as the attempt returns, before any pause.
    release();
    if (!summary.error) {
      summary.success = true;
      break;
    }
    // No pause follows the last attempt, and its error is the one reported.
    if (number == max_attempts) break;
    const base::Duration pause = calculateDelay(number);
    base::log::WithError(*summary.error)
        .Debug("{}/{}: attempt {}/{} failed, retrying in {}", component, operation, number,
               max_attempts, base::FormatDuration(pause));
    // A true return means ctx ended during the pause, and the context's error then replaces the
    // attempt's.
    if (ctx->WaitFor(pause)) {
      summary.error = ctx->Err();
      break;
    }
  }
  summary.total_time = base::Clock::now() - started;
  return summary;
}

}  // namespace korvane::errors
