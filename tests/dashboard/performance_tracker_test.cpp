/*
 * Checks the windowed attempt rate. Attempts summed over recent samples are divided by the whole
 * window, and samples age out at the window length. Only a fixed number of the newest samples are
 * kept.
 */
#include "dashboard/performance_tracker.hpp"

#include <gtest/gtest.h>

#include "fake_time.hpp"

namespace korvane::dashboard {
namespace {

using namespace std::chrono_literals;

class PerformanceTrackerTest : public ::testing::Test {
 protected:
  FakeTime time_;
  // The 30 here serves both as the window in seconds and as the sample count, as the tests below
  // expect.
  PerformanceTracker tracker_{30, [this] { return time_.Now(); }};
};

TEST_F(PerformanceTrackerTest, EmptyTrackerHasNoRate) { EXPECT_EQ(tracker_.GetCurrentRate(), 0.0); }

TEST_F(PerformanceTrackerTest, DividesByTheWholeWindowHoweverCloseTheSamples) {
  // Ten samples at the same instant, 30000 attempts in all, still divide by the 30 s window.
  for (int i = 0; i < 10; ++i) tracker_.AddAttempts(3000);
  EXPECT_DOUBLE_EQ(tracker_.GetCurrentRate(), 1000.0);
}

TEST_F(PerformanceTrackerTest, SampleExactlyAWindowOldNoLongerCounts) {
  tracker_.AddAttempts(3000);
  time_.Advance(1s);
  tracker_.AddAttempts(600);
  time_.Advance(29s);  // the first sample is now exactly 30 s old
  // The 3000 sample is exactly 30 s old and no longer counts: 600 / 30 = 20.
  EXPECT_DOUBLE_EQ(tracker_.GetCurrentRate(), 20.0);
  time_.Advance(1ns);
  EXPECT_DOUBLE_EQ(tracker_.GetCurrentRate(), 20.0);
  // After one more second, the 600 sample is past 30 s too and drops out.
  time_.Advance(1s);
  EXPECT_EQ(tracker_.GetCurrentRate(), 0.0);
}

TEST_F(PerformanceTrackerTest, OnlyTheNewestSlotsCount) {
  tracker_.AddAttempts(1'000'000);  // overwritten by the 31st sample
  // Thirty samples of 30 fill every slot, so 900 / 30 = 30.
  for (int i = 0; i < 30; ++i) tracker_.AddAttempts(30);
  EXPECT_DOUBLE_EQ(tracker_.GetCurrentRate(), 30.0);
}

}  // namespace
}  // namespace korvane::dashboard
