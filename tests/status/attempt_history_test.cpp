#include "status/attempt_history.hpp"

#include <gtest/gtest.h>

namespace korvane::status {
namespace {

using namespace std::chrono_literals;

const base::Clock::time_point kStart(std::chrono::hours(5));

HistorySample At(base::Duration sinceStart, int64_t attempts, int64_t solutions = 0) {
  return {.time = kStart + sinceStart,
          .wallTime = std::chrono::system_clock::time_point(std::chrono::seconds(1000)) +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceStart),
          .attempts = attempts,
          .solutions = solutions};
}

TEST(AttemptHistoryTest, RatesCoverExactlyTheirWindow) {
  AttemptHistory history(360);
  // 100 attempts/s for the first minute, then 400/s, sampled every 10 s.
  int64_t total = 0;
  for (int second = 0; second <= 120; second += 10) {
    history.Record(At(std::chrono::seconds(second), total));
    total += (second < 60 ? 100 : 400) * 10;
  }
  const HistorySample latest = At(125s, 32'000);  // 5 s on at 400/s from 30,000
  struct Case {
    base::Duration window;
    double rate;
  };
  const Case cases[] = {
      {10s, 400},                     // all within the fast minute
      {60s, 400},                     // from 65 s: still fast
      {90s, (32'000.0 - 3'500) / 90},  // from 35 s, halfway between the samples at 30 s and 40 s
      {15min, 32'000.0 / 125},         // reaches back before the oldest: starts there
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(history.Rate(latest, c.window), c.rate)
        << std::chrono::duration<double>(c.window).count();
  }
}

TEST(AttemptHistoryTest, ARingKeepsTheNewestSamplesInOrder) {
  AttemptHistory history(3);
  for (int i = 0; i < 5; ++i) history.Record(At(std::chrono::seconds(10 * i), 100 * i));
  const auto samples = history.Samples();
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[0].attempts, 200);
  EXPECT_EQ(samples[1].attempts, 300);
  EXPECT_EQ(samples[2].attempts, 400);
  // The oldest kept sample is where a long window starts.
  EXPECT_DOUBLE_EQ(history.Rate(At(50s, 500), 15min), 300.0 / 30);
}

TEST(AttemptHistoryTest, NoTimePassedGivesNoRate) {
  AttemptHistory history(10);
  EXPECT_EQ(history.Rate(At(0s, 0), 10s), 0);
  history.Record(At(0s, 0));
  EXPECT_EQ(history.Rate(At(0s, 500), 10s), 0);
}

}  // namespace
}  // namespace korvane::status
