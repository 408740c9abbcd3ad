/*
 * Tests the dashboard's figures through Snapshot, with time driven by FakeTime. It covers rates,
 * uptime, GPU numbers, solver texts, and solution and verdict counts. Solver reports feed the
 * totals and the average rate, while UpdateCurrentRate refreshes the current rate and the uptime.
 * A last test runs writer threads against refreshing and drawing and checks that no count is lost.
 */
#include "dashboard/dashboard.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "fake_time.hpp"

namespace korvane::dashboard {
namespace {

using namespace std::chrono_literals;

class DashboardTest : public ::testing::Test {
 protected:
  FakeTime time_;
  // Four threads, on the fake clock so that uptime and rates come out exact.
  Dashboard dashboard_{4, time_.Source()};
};

SolverMetrics Report(int64_t attempts) {
  SolverMetrics metrics;
  metrics.Attempts = attempts;
  return metrics;
}

TEST_F(DashboardTest, FreshDashboard) {
  const auto state = dashboard_.Snapshot();
  EXPECT_EQ(state.Status, "Starting");
  EXPECT_EQ(state.ThreadCount, 4);
  EXPECT_EQ(state.CurrentRate, 0.0);
  EXPECT_EQ(state.AverageRate, 0.0);
  EXPECT_EQ(state.StartTime, time_.Now());
  EXPECT_FALSE(state.LastSolutionTime.has_value());
}

TEST_F(DashboardTest, AverageRateRightAfterStartScalesPerRunAttemptsByThreads) {
  time_.Advance(50ms);
  dashboard_.UpdateFromSolverMetrics(Report(500));
  // With 50 ms of uptime, the expected average divides by one second and then scales by the four
  // threads: 500 / 1 * 4 = 2000.
  EXPECT_DOUBLE_EQ(dashboard_.Snapshot().AverageRate, 500.0 / 1 * 4);
}

TEST_F(DashboardTest, AverageRateLaterIsTotalOverUptime) {
  time_.Advance(10s);
  dashboard_.UpdateFromSolverMetrics(Report(500));
  dashboard_.UpdateFromSolverMetrics(Report(1500));
  auto state = dashboard_.Snapshot();
  EXPECT_EQ(state.TotalAttempts, 2000);
  // 2000 attempts over 10 s of uptime gives 200. The expected current rate, 2000 / 30, divides the
  // same total by a 30 s window.
  EXPECT_DOUBLE_EQ(state.AverageRate, 200.0);
  EXPECT_EQ(state.Uptime, 10s);
  EXPECT_DOUBLE_EQ(state.CurrentRate, 2000.0 / 30);

  // A refresh moves the current rate and the uptime, never the average.
  time_.Advance(30s);
  dashboard_.UpdateCurrentRate();
  state = dashboard_.Snapshot();
  // Both reports are now 30 s old, so the current rate falls to 0. The average stays 200 rather
  // than becoming 2000 / 40.
  EXPECT_EQ(state.CurrentRate, 0.0);
  EXPECT_EQ(state.Uptime, 40s);
  EXPECT_DOUBLE_EQ(state.AverageRate, 200.0);
}

TEST_F(DashboardTest, GpuFiguresSumAttemptsAndKeepTheLastMeasurableRate) {
  SolverMetrics metrics;
  metrics.NumGPUs = 2;
  metrics.ElapsedMS = 2000;
  metrics.GPUAttempts = {{1, 10000}};
  dashboard_.UpdateFromSolverMetrics(metrics);
  metrics.ElapsedMS = 0;
  // A report with no elapsed time still adds its attempts, 10000 + 10000. It leaves the rate at
  // 10000 / 2 s = 5000.
  dashboard_.UpdateFromSolverMetrics(metrics);

  const auto state = dashboard_.Snapshot();
  EXPECT_EQ(state.NumGPUs, 2);
  EXPECT_EQ(state.GPUAttempts, (std::map<int64_t, int64_t>{{1, 20000}}));
  EXPECT_EQ(state.GPUHashrates, (std::map<int64_t, double>{{1, 5000.0}}));
}

TEST_F(DashboardTest, CpuReportLeavesGpuFiguresAlone) {
  SolverMetrics metrics;
  metrics.NumGPUs = 0;
  metrics.ElapsedMS = 1000;
  metrics.GPUAttempts = {{0, 10}};
  // With no GPUs, the report's GPU attempts are ignored.
  dashboard_.UpdateFromSolverMetrics(metrics);
  const auto state = dashboard_.Snapshot();
  EXPECT_EQ(state.NumGPUs, 0);
  EXPECT_TRUE(state.GPUAttempts.empty());
  EXPECT_TRUE(state.GPUHashrates.empty());
}

TEST_F(DashboardTest, EmptySolverTextsKeepEarlierValuesAndChecksAddUp) {
  SolverMetrics metrics;
  metrics.SIMDLevel = "avx512";
  metrics.HugePages = "enabled";
  metrics.FreivaldsPasses = 3;
  metrics.FreivaldsFailures = 1;
  dashboard_.UpdateFromSolverMetrics(metrics);
  metrics.SIMDLevel.clear();
  metrics.HugePages.clear();
  dashboard_.UpdateFromSolverMetrics(metrics);
  const auto state = dashboard_.Snapshot();
  EXPECT_EQ(state.SIMDLevel, "avx512");
  EXPECT_EQ(state.HugePages, "enabled");
  // The cleared texts keep their earlier values, while the pass and failure counts add up: 3 + 3
  // and 1 + 1.
  EXPECT_EQ(state.FreivaldsPasses, 6);
  EXPECT_EQ(state.FreivaldsFailures, 2);
}

TEST_F(DashboardTest, SolutionsAndVerdictsAreCountedByKind) {
  time_.Advance(1s);
  dashboard_.AddSolution(SolutionType::LocalShare);
  // A local share is counted but does not set the last-solution time. Pool shares and network
  // solutions do set it.
  EXPECT_FALSE(dashboard_.Snapshot().LastSolutionTime.has_value());

  dashboard_.AddSolution(SolutionType::PoolShare);
  const auto pool_share_time = time_.Now();
  time_.Advance(1s);
  dashboard_.AddSolution(SolutionType::LocalShare);
  // An out-of-range kind, like verdict 5 below, changes no count.
  dashboard_.AddSolution(static_cast<SolutionType>(7));
  EXPECT_EQ(dashboard_.Snapshot().LastSolutionTime, pool_share_time);

  dashboard_.AddSolution(SolutionType::NetworkSolution);
  dashboard_.AddSubmissionResult(SubmissionResult::AcceptedShare);
  dashboard_.AddSubmissionResult(SubmissionResult::RejectedShare);
  dashboard_.AddSubmissionResult(SubmissionResult::RejectedShare);
  dashboard_.AddSubmissionResult(static_cast<SubmissionResult>(5));

  const auto state = dashboard_.Snapshot();
  EXPECT_EQ(state.LastSolutionTime, time_.Now());
  EXPECT_EQ(state.NetworkSolutions, 1);
  EXPECT_EQ(state.PoolShares, 1);
  EXPECT_EQ(state.LocalShares, 2);
  EXPECT_EQ(state.AcceptedShares, 1);
  EXPECT_EQ(state.RejectedShares, 2);
}

TEST(DashboardConcurrencyTest, ConcurrentWritersLoseNothingWhileTheScreenIsDrawn) {
  // Built without a time source. Eight writers each send 500 reports of 2 attempts while the main
  // thread refreshes and draws into a string. The totals must come out exact: 2 * 8 * 500 = 8000
  // attempts.
  Dashboard dashboard(8);
  std::ostringstream screen;
  dashboard.SetOutput(screen);
  constexpr int kThreads = 8, kReports = 500;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < kReports; ++i) {
        dashboard.UpdateFromSolverMetrics(Report(2));
        dashboard.AddSolution(SolutionType::PoolShare);
        dashboard.AddSubmissionResult(SubmissionResult::AcceptedShare);
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    dashboard.UpdateCurrentRate();
    dashboard.Display();
  }
  // Joined before the snapshot so every report has landed.
  for (auto& writer : writers) writer.join();
  const auto state = dashboard.Snapshot();
  EXPECT_EQ(state.TotalAttempts, 2 * kThreads * kReports);
  EXPECT_EQ(state.PoolShares, kThreads * kReports);
  EXPECT_EQ(state.AcceptedShares, kThreads * kReports);
}

}  // namespace
}  // namespace korvane::dashboard
