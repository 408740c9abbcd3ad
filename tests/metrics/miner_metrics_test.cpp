/*
 * Tests MinerMetrics through Samples. A new instance shows every series at zero, each count or set
 * call moves only its own series, and watched gauges call their callbacks again at each scrape.
 * Build info and start time depend on the build and the clock. CheckAndDropBuildAndStart therefore
 * checks them loosely and removes them, so the rest can compare exactly with FreshSeries.
 */
#include "metrics/miner_metrics.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "base/simd_level.hpp"
#include "metrics/metric_samples.hpp"

namespace korvane::metrics {
namespace {

using testing::Samples;

// Every series, as a fresh process shows it before any event.
std::map<std::string, double> FreshSeries() {
  // std::map orders by key, so comparing with Samples ignores registration order. A series added
  // to MinerMetrics must also be listed here, or the zero-state test fails on the extra key.
  return {
      {"korvane_solver_attempts_total", 0},
      {R"(korvane_solver_runs_total{outcome="solution"})", 0},
      {R"(korvane_solver_runs_total{outcome="no_solution"})", 0},
      {R"(korvane_solver_runs_total{outcome="failed"})", 0},
      {R"(korvane_solutions_total{tier="network_solution"})", 0},
      {R"(korvane_solutions_total{tier="pool_share"})", 0},
      {R"(korvane_solutions_total{tier="local_share"})", 0},
      {"korvane_invalid_solutions_total", 0},
      {R"(korvane_submissions_total{result="accepted"})", 0},
      {R"(korvane_submissions_total{result="rejected"})", 0},
      {"korvane_submission_retries_total", 0},
      {R"(korvane_solutions_dropped_total{reason="stale"})", 0},
      {R"(korvane_solutions_dropped_total{reason="full"})", 0},
      {R"(korvane_solutions_dropped_total{reason="unreadable"})", 0},
      {"korvane_outbox_solutions", 0},
      {R"(korvane_pool_checkins_total{result="ok"})", 0},
      {R"(korvane_pool_checkins_total{result="failed"})", 0},
      {"korvane_epoch", 0},
      {"korvane_mining_active", 0},
      {"korvane_assignment_compliant", 0},
      {"korvane_workers", 0},
  };
}

// The build and start series, taken out of `samples` once checked.
void CheckAndDropBuildAndStart(std::map<std::string, double>& samples) {
  // Doubled braces are literal braces for fmt. The key must match the labels in the exact order
  // Samples writes them.
  const std::string build = fmt::format(R"(korvane_build_info{{simd_level="{}",version="{}"}})",
                                        base::SimdLevelName(base::BestSimdLevel()), KORVANE_VERSION);
  // operator[] inserts 0 for a missing series, so an absent series shows as a failed expectation
  // of 1. The erase below then removes that inserted key as well.
  EXPECT_EQ(samples[build], 1) << build;
  samples.erase(build);
  // This is seconds since the epoch as a double, the form the start-time gauge is compared in.
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Sixty seconds of slack covers the time between creating the metrics and this check.
  EXPECT_NEAR(samples["korvane_start_time_seconds"], now, 60);
  samples.erase("korvane_start_time_seconds");
}

TEST(MinerMetricsTest, EverySeriesExistsAtZeroFromTheStart) {
  MinerMetrics metrics;
  auto samples = Samples(metrics);
  CheckAndDropBuildAndStart(samples);
  EXPECT_EQ(samples, FreshSeries());
}

TEST(MinerMetricsTest, EachEventCountsInItsOwnSeriesOnly) {
  MinerMetrics metrics;
  metrics.CountSolverAttempts(1500);
  metrics.CountSolverAttempts(-7);  // a solver's nonsense never lowers a counter
  // Zero is accepted and changes nothing.
  metrics.CountSolverAttempts(0);
  metrics.CountSolverAttempts(25);
  metrics.CountSolverRun(RunOutcome::Solution);
  metrics.CountSolverRun(RunOutcome::NoSolution);
  metrics.CountSolverRun(RunOutcome::NoSolution);
  metrics.CountSolverRun(RunOutcome::Failed);
  // network_solution, the full drop reason and the three watched gauges are never touched here, so
  // the full comparison below requires them to stay at zero.
  metrics.CountSolution(SolutionTier::PoolShare);
  metrics.CountSolution(SolutionTier::LocalShare);
  metrics.CountSolution(SolutionTier::LocalShare);
  metrics.CountInvalidSolution();
  metrics.CountSubmission(true);
  metrics.CountSubmission(false);
  metrics.CountSubmission(false);
  metrics.CountSubmissionRetry();
  metrics.CountSubmissionRetry();
  metrics.CountSolutionDropped(outbox::DropReason::Stale);
  metrics.CountSolutionDropped(outbox::DropReason::Unreadable);
  metrics.CountSolutionDropped(outbox::DropReason::Unreadable);
  metrics.CountCheckin(true);
  metrics.CountCheckin(false);
  // Epoch and workers are gauges, so these calls set them rather than add to them.
  metrics.SetEpoch(301);
  metrics.SetWorkers(4);

  auto expected = FreshSeries();
  // This is 1500 + 25; the -7 and the 0 add nothing.
  expected["korvane_solver_attempts_total"] = 1525;
  expected[R"(korvane_solver_runs_total{outcome="solution"})"] = 1;
  expected[R"(korvane_solver_runs_total{outcome="no_solution"})"] = 2;
  expected[R"(korvane_solver_runs_total{outcome="failed"})"] = 1;
  expected[R"(korvane_solutions_total{tier="pool_share"})"] = 1;
  expected[R"(korvane_solutions_total{tier="local_share"})"] = 2;
  expected["korvane_invalid_solutions_total"] = 1;
  expected[R"(korvane_submissions_total{result="accepted"})"] = 1;
  expected[R"(korvane_submissions_total{result="rejected"})"] = 2;
  expected["korvane_submission_retries_total"] = 2;
  expected[R"(korvane_solutions_dropped_total{reason="stale"})"] = 1;
  expected[R"(korvane_solutions_dropped_total{reason="unreadable"})"] = 2;
  expected[R"(korvane_pool_checkins_total{result="ok"})"] = 1;
  expected[R"(korvane_pool_checkins_total{result="failed"})"] = 1;
  expected["korvane_epoch"] = 301;
  expected["korvane_workers"] = 4;
  auto samples = Samples(metrics);
  CheckAndDropBuildAndStart(samples);
  // Comparing the whole map shows that no series other than the ones listed moved.
  EXPECT_EQ(samples, expected);
}

TEST(MinerMetricsTest, WatchedGaugesAreReadAtEachScrape) {
  MinerMetrics metrics;
  std::atomic<bool> mining = true;
  std::atomic<bool> compliant = false;
  std::atomic<int64_t> waiting = 3;
  // The callbacks capture by reference, so each scrape reads whatever the atomic holds at that
  // moment.
  metrics.WatchMiningActive([&] { return mining.load(); });
  metrics.WatchAssignmentCompliant([&] { return compliant.load(); });
  metrics.WatchOutboxSolutions([&] { return waiting.load(); });
  // True reads as 1 and false as 0.
  EXPECT_EQ(Samples(metrics)["korvane_mining_active"], 1);
  EXPECT_EQ(Samples(metrics)["korvane_assignment_compliant"], 0);
  EXPECT_EQ(Samples(metrics)["korvane_outbox_solutions"], 3);
  // No new Watch call follows, so the changed values can only show because each scrape calls the
  // callbacks again.
  mining = false;
  compliant = true;
  waiting = 0;
  EXPECT_EQ(Samples(metrics)["korvane_mining_active"], 0);
  EXPECT_EQ(Samples(metrics)["korvane_assignment_compliant"], 1);
  EXPECT_EQ(Samples(metrics)["korvane_outbox_solutions"], 0);
}

}  // namespace
}  // namespace korvane::metrics
