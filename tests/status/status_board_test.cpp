/*
 * Tests StatusBoard, which samples a watched Dashboard on its interval and renders summary and
 * history JSON. Most tests use a FakeTime clock. They wait with Eventually for the first sample,
 * which the board takes on its own after construction, then advance the clock and compare
 * Summary() with the Dashboard's Snapshot. Watch takes the dashboard and a function that counts
 * waiting outbox entries. The board does not keep the dashboard alive: once it is released, the
 * summary shows starting figures again.
 */
#include "status/status_board.hpp"

#include <gtest/gtest.h>

#include "base/local_time.hpp"
#include "dashboard/fake_time.hpp"
#include "support/eventually.hpp"

namespace korvane::status {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

const MinerFacts kMiner{.minerName = "rig-7", .workerName = "worker-a", .version = "0.1.0"};
const SolverFacts kSolver{.name = "korvane-solver-avx2", .target = "avx2", .sandbox = "seccomp"};

// A board that has taken its first sample, at the clock's present time,
// and takes no other (its interval is an hour).
std::unique_ptr<StatusBoard> SampledBoard(dashboard::FakeTime& clock) {
  // With an hour-long interval the board takes no second sample while the test advances its clock.
  auto board = std::make_unique<StatusBoard>(kMiner, 1h, clock.Source());
  // The first sample arrives after construction returns, so the board is only handed out once
  // History shows it.
  EXPECT_TRUE(Eventually([&] { return board->History()["samples"].size() == 1; }));
  return board;
}

TEST(StatusBoardTest, TheSummaryShowsTheDashboardsFigures) {
  dashboard::FakeTime clock;
  auto dashboard = std::make_shared<dashboard::Dashboard>(4, clock.Source());
  auto board = SampledBoard(clock);
  board->SetSolver(kSolver);
  // The outbox function's 3 is what the summary reports as pool outbox_waiting.
  board->Watch(dashboard, [] { return int64_t{3}; });

  dashboard->SetMinerContext("rig-7", 42);
  dashboard->SetStatus("Mining active");
  dashboard->SetAssignment("Bypass mode");
  // The clock advances 100 s here and 500 s later, so uptime counted from the first sample comes
  // to 600 s.
  clock.Advance(100s);
  dashboard::SolverMetrics report;
  // The only sample is at time 0 with 0 attempts, so every window reaches back to it: 60,000 / 600
  // s = 100 per second.
  report.Attempts = 60'000;
  report.ElapsedMS = 2000;
  report.FreivaldsPasses = 5;
  report.FreivaldsFailures = 1;
  report.SIMDLevel = "avx512";
  report.NumGPUs = 2;
  // GPU 1's 60,000 attempts over ElapsedMS 2000 give the 30,000 per second expected in the gpus
  // entry.
  report.GPUAttempts = {{1, 60'000}};
  dashboard->UpdateFromSolverMetrics(report);
  dashboard->AddSolution(dashboard::SolutionType::NetworkSolution);
  dashboard->AddSolution(dashboard::SolutionType::PoolShare);
  dashboard->AddSolution(dashboard::SolutionType::PoolShare);
  dashboard->AddSolution(dashboard::SolutionType::LocalShare);
  dashboard->AddSubmissionResult(dashboard::SubmissionResult::AcceptedShare);
  dashboard->AddSubmissionResult(dashboard::SubmissionResult::RejectedShare);
  // The wall time is taken after the solutions and before the clock moves on, so last_time shows
  // when they were added, in local time.
  const auto solvedAt = clock.WallNow();
  clock.Advance(500s);

  const auto summary = board->Summary();
  const auto figures = dashboard->Snapshot();
  EXPECT_EQ(summary["version"], kSummaryVersion);
  EXPECT_EQ(summary["miner"], nlohmann::ordered_json::parse(
                                  R"({"name": "rig-7", "worker": "worker-a", "version": "0.1.0"})"));
  EXPECT_EQ(summary["epoch"], figures.Epoch);
  EXPECT_EQ(summary["status"], figures.Status);
  EXPECT_EQ(summary["assignment"], figures.Assignment);
  EXPECT_EQ(summary["threads"], figures.ThreadCount);
  EXPECT_DOUBLE_EQ(summary["uptime_seconds"].get<double>(), 600);
  EXPECT_EQ(summary["attempts"]["total"], figures.TotalAttempts);
  EXPECT_DOUBLE_EQ(summary["attempts"]["per_second_average"].get<double>(), figures.AverageRate);
  // 60,000 attempts in the 600 s since the first sample: a straight line.
  for (const char* window : {"per_second_10s", "per_second_60s", "per_second_15m"}) {
    EXPECT_DOUBLE_EQ(summary["attempts"][window].get<double>(), 100) << window;
  }
  EXPECT_EQ(summary["solutions"]["network_solution"], figures.NetworkSolutions);
  EXPECT_EQ(summary["solutions"]["pool_share"], figures.PoolShares);
  EXPECT_EQ(summary["solutions"]["local_share"], figures.LocalShares);
  EXPECT_EQ(summary["solutions"]["last_time"], base::FormatLocalTime(solvedAt));
  EXPECT_EQ(summary["pool"]["accepted"], figures.AcceptedShares);
  EXPECT_EQ(summary["pool"]["rejected"], figures.RejectedShares);
  EXPECT_EQ(summary["pool"]["outbox_waiting"], 3);
  EXPECT_EQ(summary["solver"]["name"], kSolver.name);
  EXPECT_EQ(summary["solver"]["target"], kSolver.target);
  EXPECT_EQ(summary["solver"]["sandbox"], kSolver.sandbox);
  EXPECT_EQ(summary["solver"]["simd_level"], figures.SIMDLevel);
  EXPECT_EQ(summary["solver"]["freivalds_passes"], figures.FreivaldsPasses);
  EXPECT_EQ(summary["solver"]["freivalds_failures"], figures.FreivaldsFailures);
  EXPECT_EQ(summary["gpus"], nlohmann::ordered_json::parse(
                                 R"([{"index": 1, "attempts_per_second": 30000.0, "attempts": 60000}])"));
}

TEST(StatusBoardTest, BeforeTheMinerIsBuiltItShowsAStartingMiner) {
  dashboard::FakeTime clock;
  auto board = SampledBoard(clock);
  clock.Advance(3s);
  const auto summary = board->Summary();
  EXPECT_EQ(summary["status"], "Starting");
  EXPECT_EQ(summary["threads"], 0);
  EXPECT_EQ(summary["attempts"]["total"], 0);
  EXPECT_EQ(summary["attempts"]["per_second_10s"], 0.0);
  // With no solution yet, last_time is JSON null rather than an empty string.
  EXPECT_EQ(summary["solutions"]["last_time"], nullptr);
  EXPECT_EQ(summary["pool"]["outbox_waiting"], 0);
  EXPECT_EQ(summary["solver"]["name"], "");
  EXPECT_DOUBLE_EQ(summary["uptime_seconds"].get<double>(), 3);
}

TEST(StatusBoardTest, AMinerThatWentAwayLeavesTheStartingFigures) {
  dashboard::FakeTime clock;
  auto board = SampledBoard(clock);
  {
    auto dashboard = std::make_shared<dashboard::Dashboard>(2, clock.Source());
    dashboard->SetStatus("Mining active");
    // The only shared_ptr to this dashboard ends with the block, so the next Summary finds nothing
    // to read.
    board->Watch(dashboard, [] { return int64_t{0}; });
    EXPECT_EQ(board->Summary()["status"], "Mining active");
  }
  EXPECT_EQ(board->Summary()["status"], "Starting");
}

TEST(StatusBoardTest, SamplesOnItsIntervalAndKeepsAnHourOfThem) {
  auto dashboard = std::make_shared<dashboard::Dashboard>(1);
  // This test uses the real clock with a 1 ms interval, so the history fills to kSamplesKept and
  // stops growing. Wall times are real, so the oldest time is above 0.
  StatusBoard board(kMiner, 1ms);
  board.Watch(dashboard, [] { return int64_t{0}; });
  ASSERT_TRUE(Eventually([&] {
    const auto samples = board.History()["samples"];
    return samples.size() == StatusBoard::kSamplesKept && samples.back()["solutions"] == 0 &&
           samples.front()["time"] > 0;
  })) << board.History().dump();
}

TEST(StatusBoardTest, TheHistoryGivesTheRateAndTheSolutionsBetweenSamples) {
  const auto wall = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  const base::Clock::time_point start(std::chrono::hours(2));
  // The history turns cumulative counts into differences per interval. Attempts give (5000 - 0) /
  // 10 s = 500 per second, then 0 when the count stays the same. Solutions give 2 - 0 = 2, then 3
  // - 2 = 1. The first sample has no predecessor, so it shows 0 for both.
  const std::vector<HistorySample> samples = {
      {.time = start, .wallTime = wall, .attempts = 0, .solutions = 0},
      {.time = start + 10s, .wallTime = wall + 10s, .attempts = 5000, .solutions = 2},
      {.time = start + 20s, .wallTime = wall + 20s, .attempts = 5000, .solutions = 3},
  };
  EXPECT_EQ(HistoryRecord(samples, 10s, 360), nlohmann::ordered_json::parse(R"({
    "version": 1, "interval_seconds": 10.0, "samples_kept": 360,
    "samples": [
      {"time": 1800000000.0, "attempts_per_second": 0.0, "solutions": 0},
      {"time": 1800000010.0, "attempts_per_second": 500.0, "solutions": 2},
      {"time": 1800000020.0, "attempts_per_second": 0.0, "solutions": 1}
    ]})"));
}

}  // namespace
}  // namespace korvane::status
