#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "base/context.hpp"
#include "base/duration.hpp"
#include "base/result.hpp"

namespace korvane::errors {

// How an operation is retried: at most MaxAttempts attempts, each bounded by
// TimeoutPerAttempt, with pauses growing from InitialDelay by BackoffFactor up
// to MaxDelay. JitterPercent is carried for deployments but pauses are
// deterministic.
struct RetryConfig {
  int64_t MaxAttempts = 3;
  base::Duration InitialDelay = std::chrono::seconds(1);
  base::Duration MaxDelay = std::chrono::seconds(30);
  double BackoffFactor = 2.0;
  double JitterPercent = 0.1;
  base::Duration TimeoutPerAttempt = std::chrono::seconds(30);
};

// 3 attempts, pauses 1 s then 2 s.
RetryConfig DefaultRetryConfig();
// The pool manager's initial registration: 5 attempts, pauses 2, 4, 8, 16 s.
RetryConfig PoolManagerRetryConfig();
// Each periodic check-in: 3 attempts, pauses 1 s then 2 s, at most 10 s.
RetryConfig CheckinRetryConfig();

// The outcome of one Execute: either Success with the value of the
// successful attempt in Result, or the error of the last attempt (or the
// context's error when a pause was cut short).
template <class T>
struct RetryResult {
  bool Success = false;
  std::optional<T> Result;
  std::optional<base::Error> Error;
  int64_t Attempts = 0;
  base::Duration TotalTime{};
};

// Repeats a failing operation with growing pauses. Holds no mutable state;
// Execute may run on several threads at once.
class Retryer {
 public:
  explicit Retryer(RetryConfig config);

  // Runs `fn` with a context bounded by TimeoutPerAttempt and derived from
  // `ctx` until it succeeds or the attempts are used up; pauses end early when
  // `ctx` ends. `component` and `operation` name the caller in log records.
  template <class T>
  RetryResult<T> Execute(const base::ContextPtr& ctx,
                         const std::function<base::Result<T>(const base::ContextPtr&)>& fn,
                         std::string_view component, std::string_view operation) const {
    RetryResult<T> result;
    Summary summary = run(
        ctx,
        [&](const base::ContextPtr& attempt_ctx) -> std::optional<base::Error> {
          base::Result<T> value = fn(attempt_ctx);
          if (!value) return std::move(value.error());
          result.Result = std::move(*value);
          return std::nullopt;
        },
        component, operation);
    result.Success = summary.success;
    result.Error = std::move(summary.error);
    result.Attempts = summary.attempts;
    result.TotalTime = summary.total_time;
    return result;
  }

  // The pause after failed attempt number `attempt` (from 1):
  // InitialDelay × BackoffFactor^(attempt − 1), at most MaxDelay.
  base::Duration calculateDelay(int64_t attempt) const;

  const RetryConfig& Config() const { return config_; }

 private:
  struct Summary {
    bool success = false;
    std::optional<base::Error> error;
    int64_t attempts = 0;
    base::Duration total_time{};
  };
  using Attempt = std::function<std::optional<base::Error>(const base::ContextPtr&)>;

  Summary run(const base::ContextPtr& ctx, const Attempt& attempt, std::string_view component,
              std::string_view operation) const;

  RetryConfig config_;
};

// A Retryer on `config`, or on DefaultRetryConfig when there is none.
Retryer NewRetryer(std::optional<RetryConfig> config);

}  // namespace korvane::errors
