/*
 * Checks that a new CircuitBreaker starts closed, that a null config yields five failures, three
 * recoveries, a 60 s timeout and three requests, and that a given config is kept.
 */
#include "errors/circuit_breaker.hpp"

#include <gtest/gtest.h>

namespace korvane::errors {
namespace {

TEST(CircuitBreakerTest, StartsClosedWithTheGivenOrDefaultSettings) {
  const CircuitBreaker defaults = NewCircuitBreaker(std::nullopt);
  EXPECT_EQ(defaults.State(), "closed");
  EXPECT_EQ(defaults.Config().FailureThreshold, 5);
  EXPECT_EQ(defaults.Config().RecoveryThreshold, 3);
  EXPECT_EQ(defaults.Config().Timeout, std::chrono::seconds(60));
  EXPECT_EQ(defaults.Config().MaxRequests, 3);

  CircuitBreakerConfig config;
  config.FailureThreshold = 9;
  const CircuitBreaker custom = NewCircuitBreaker(config);
  EXPECT_EQ(custom.State(), "closed");
  EXPECT_EQ(custom.Config().FailureThreshold, 9);
}

}  // namespace
}  // namespace korvane::errors
