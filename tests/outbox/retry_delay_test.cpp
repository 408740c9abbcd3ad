#include "outbox/retry_delay.hpp"

#include <gtest/gtest.h>

namespace korvane::outbox {
namespace {

using namespace std::chrono_literals;

// At the cap the spread still applies: a cap applied after it would make
// half the waits exactly a minute, bringing solutions back together.
TEST(RetryDelayTest, DoublesFromOneSecondToAMinuteWithinItsSpread) {
  const RetryPolicy policy;  // 1 s doubling to 60 s
  struct Case {
    int64_t failures;
    double jitter;
    std::optional<base::Duration> asked;
    base::Duration wait;
  };
  const Case cases[] = {
      {1, 0.5, {}, 1s},           {2, 0.5, {}, 2s},      {6, 0.5, {}, 32s},
      {7, 0.5, {}, 60s},          {1000, 0.5, {}, 60s},  {1, 0.0, {}, 800ms},
      {1, 1.0, {}, 1200ms},       {7, 0.0, {}, 48s},     {7, 1.0, {}, 72s},
      {7, 0.75, {}, 66s},         {1000, 0.25, {}, 54s}, {1, 0.5, 30s, 30s},
      {5, 0.5, 1s, 16s},          {1, 0.5, 1h, 60s},     {7, 1.0, 1h, 72s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RetryDelay(policy, c.failures, c.jitter, c.asked), c.wait)
        << c.failures << " failures, jitter " << c.jitter;
  }
}

}  // namespace
}  // namespace korvane::outbox
