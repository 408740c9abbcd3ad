/*
 * Builds circuit breakers from a given or default configuration. Each one starts closed, and
 * nothing here changes its state.
 */
#include "errors/circuit_breaker.hpp"

#include <utility>

namespace korvane::errors {

CircuitBreakerConfig DefaultCircuitBreakerConfig() { return CircuitBreakerConfig{}; }

CircuitBreaker::CircuitBreaker(CircuitBreakerConfig config) : config_(std::move(config)) {}

CircuitBreaker NewCircuitBreaker(std::optional<CircuitBreakerConfig> config) {
  return CircuitBreaker(config.value_or(DefaultCircuitBreakerConfig()));
}

}  // namespace korvane::errors
