#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/duration.hpp"

namespace korvane::errors {

// "closed", "open" or "half-open".
using CircuitBreakerState = std::string;

inline constexpr const char* kCircuitClosed = "closed";

struct CircuitBreakerConfig {
  int64_t FailureThreshold = 5;
  int64_t RecoveryThreshold = 3;
  base::Duration Timeout = std::chrono::seconds(60);
  int64_t MaxRequests = 3;
};

// 5 failures, 3 recoveries, 60 s, 3 trial requests (the pool manager's values).
CircuitBreakerConfig DefaultCircuitBreakerConfig();

// A circuit breaker's settings and state. No call consults it yet, so it has
// no transitions: it is created closed and stays closed.
class CircuitBreaker {
 public:
  explicit CircuitBreaker(CircuitBreakerConfig config);

  CircuitBreakerState State() const { return state_; }
  const CircuitBreakerConfig& Config() const { return config_; }

 private:
  CircuitBreakerConfig config_;
  CircuitBreakerState state_ = kCircuitClosed;
};

// A closed breaker on `config`, or on DefaultCircuitBreakerConfig when there is none.
CircuitBreaker NewCircuitBreaker(std::optional<CircuitBreakerConfig> config);

}  // namespace korvane::errors
