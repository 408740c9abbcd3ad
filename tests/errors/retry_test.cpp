/*
 * Exercises Retryer in two ways. It checks the pause schedule calculateDelay gives for each
 * preset, and what Execute reports (success, result, last error, attempt count and total time)
 * when an operation recovers, keeps failing, meets a cancelled context or has a zero attempt
 * limit. Flaky stands in for the operation and records when each attempt began, so the pauses
 * between attempts can be measured. Scaled shrinks the presets' delays a thousandfold, so those
 * measurements take milliseconds.
 */
#include "errors/retry.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace korvane::errors {
namespace {

using namespace std::chrono_literals;
using base::Clock;
using base::Context;
using base::ContextPtr;
using base::Duration;
using base::Error;
using base::Result;

// The same values with every duration scaled from seconds to milliseconds,
// so the pauses keep their proportions without real waits.
RetryConfig Scaled(RetryConfig config) {
  config.InitialDelay /= 1000;
  config.MaxDelay /= 1000;
  config.TimeoutPerAttempt /= 1000;
  return config;
}

// An operation that fails `failures` times, then gives 42; notes when each
// attempt started.
struct Flaky {
  int failures;
  std::vector<Clock::time_point> starts;

  std::function<Result<int>(const ContextPtr&)> Fn() {
    return [this](const ContextPtr&) -> Result<int> {
      starts.push_back(Clock::now());
      // starts already counts this attempt, so with failures = 3, attempts 1 to 3 fail with
      // "failure 1" to "failure 3" and attempt 4 returns 42.
      if (static_cast<int>(starts.size()) <= failures) {
        return base::Fail(Error("failure " + std::to_string(starts.size())));
      }
      return 42;
    };
  }

  // The pause before each attempt after the first.
  std::vector<Duration> Gaps() const {
    std::vector<Duration> gaps;
    // Each gap runs from start to start and so includes the attempt itself, which is why the tests
    // only bound gaps from below.
    for (size_t i = 1; i < starts.size(); ++i) gaps.push_back(starts[i] - starts[i - 1]);
    return gaps;
  }
};

TEST(RetryTest, DelaysGrowByTheFactorUpToTheLimit) {
  struct Case {
    const char* name;
    RetryConfig config;
    std::vector<Duration> delays;  // for attempts 1, 2, ...
  };
  RetryConfig fractional;
  fractional.InitialDelay = 3ns;
  fractional.BackoffFactor = 1.5;
  // The defaults double from 1 s and stop at 30 s, because 16 s doubled would be 32 s; check-in
  // stops at 10 s. The fractional case gives 3 × 1.5^(n−1) truncated: 4.5 → 4, 6.75 → 6, 10.125 →
  // 10. Multiplying the truncated 6 ns by 1.5 would give 9 instead.
  const Case cases[] = {
      {"defaults", DefaultRetryConfig(), {1s, 2s, 4s, 8s, 16s, 30s, 30s}},
      {"pool manager", PoolManagerRetryConfig(), {2s, 4s, 8s, 16s, 30s, 30s}},
      {"check-in", CheckinRetryConfig(), {1s, 2s, 4s, 8s, 10s}},
      {"truncated to whole nanoseconds", fractional, {3ns, 4ns, 6ns, 10ns}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Retryer retryer(c.config);
    for (size_t i = 0; i < c.delays.size(); ++i) {
      EXPECT_EQ(retryer.calculateDelay(static_cast<int64_t>(i + 1)), c.delays[i]) << "attempt " << i + 1;
    }
  }
  // A very large attempt number still yields the 30 s cap.
  EXPECT_EQ(Retryer(PoolManagerRetryConfig()).calculateDelay(200), 30s);
}

TEST(RetryTest, SucceedsAfterFailuresWithGrowingPauses) {
  Flaky op{3, {}};
  const auto result = Retryer(Scaled(PoolManagerRetryConfig()))
                          .Execute<int>(Context::Background(), op.Fn(), "pool_client", "test");
  ASSERT_TRUE(result.Success);
  EXPECT_EQ(result.Result, 42);
  EXPECT_FALSE(result.Error);
  EXPECT_EQ(result.Attempts, 4);
  const auto gaps = op.Gaps();
  ASSERT_EQ(gaps.size(), 3u);
  EXPECT_GE(gaps[0], 2ms);
  EXPECT_GE(gaps[1], 4ms);
  EXPECT_GE(gaps[2], 8ms);
  // The three scaled pauses add up to 2 + 4 + 8 = 14 ms.
  EXPECT_GE(result.TotalTime, 14ms);
}

TEST(RetryTest, GivesTheLastErrorWhenEveryAttemptFails) {
  Flaky op{100, {}};
  const auto result = Retryer(Scaled(CheckinRetryConfig()))
                          .Execute<int>(Context::Background(), op.Fn(), "pool_client", "test");
  EXPECT_FALSE(result.Success);
  EXPECT_FALSE(result.Result);
  ASSERT_TRUE(result.Error);
  // The check-in preset allows three attempts. The reported error is the third attempt's, and
  // TotalTime covers the scaled 1 ms and 2 ms pauses.
  EXPECT_EQ(result.Error->Text(), "failure 3");
  EXPECT_EQ(result.Attempts, 3);
  EXPECT_EQ(op.starts.size(), 3u);
  EXPECT_GE(result.TotalTime, 3ms);
}

TEST(RetryTest, AlreadyCancelledContextEndsTheRunInTheFirstPause) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  std::vector<bool> attempt_done;
  RetryConfig config = PoolManagerRetryConfig();  // real 2 s pauses: must not be waited
  const auto started = Clock::now();
  const auto result = Retryer(config).Execute<int>(
      ctx,
      [&](const ContextPtr& attempt_ctx) -> Result<int> {
        attempt_done.push_back(attempt_ctx->IsDone());
        return base::Fail(*attempt_ctx->Err());
      },
      "pool_client", "test");
  // This is well under the 2 s first pause, so the cancelled context cut the pause short.
  EXPECT_LT(Clock::now() - started, 1s);
  // The first attempt still runs, with its context already done, and no second attempt follows.
  EXPECT_EQ(attempt_done, std::vector<bool>{true});
  EXPECT_FALSE(result.Success);
  EXPECT_EQ(result.Attempts, 1);
  ASSERT_TRUE(result.Error);
  EXPECT_TRUE(result.Error->Is(base::ErrorKind::Canceled));
}

TEST(RetryTest, CancellationDuringAPauseStopsAtOnce) {
  RetryConfig config;
  config.InitialDelay = 30s;
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  Flaky op{100, {}};
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  const auto result = Retryer(config).Execute<int>(ctx, op.Fn(), "pool_client", "test");
  canceller.join();
  EXPECT_EQ(result.Attempts, 1);
  ASSERT_TRUE(result.Error);
  // The cancellation error replaces the attempt's own "failure 1".
  EXPECT_EQ(result.Error->Text(), "context canceled");
  EXPECT_LT(result.TotalTime, 10s);
}

TEST(RetryTest, AnAttemptPastItsTimeLimitIsAnOrdinaryFailure) {
  RetryConfig config;
  config.MaxAttempts = 2;
  config.InitialDelay = 1ms;
  config.TimeoutPerAttempt = 20ms;
  int attempts = 0;
  const auto result = Retryer(config).Execute<int>(
      Context::Background(),
      [&](const ContextPtr& attempt_ctx) -> Result<int> {
        // The first attempt fails with its own context's error and is retried like any other
        // failure; the second attempt's 7 is the result.
        if (++attempts == 2) return 7;
        attempt_ctx->Done();
        return base::Fail(*attempt_ctx->Err());
      },
      "pool_client", "test");
  EXPECT_TRUE(result.Success);
  EXPECT_EQ(result.Result, 7);
  EXPECT_EQ(result.Attempts, 2);
}

TEST(RetryTest, MissingOrZeroSettingsStillTryOnce) {
  EXPECT_EQ(NewRetryer(std::nullopt).Config().MaxAttempts, 3);
  RetryConfig config;
  // Even with MaxAttempts at zero, one attempt is made and its error is returned.
  config.MaxAttempts = 0;
  Flaky op{100, {}};
  const auto result = Retryer(config).Execute<int>(Context::Background(), op.Fn(), "c", "o");
  EXPECT_EQ(result.Attempts, 1);
  ASSERT_TRUE(result.Error);
  EXPECT_EQ(result.Error->Text(), "failure 1");
}

}  // namespace
}  // namespace korvane::errors
