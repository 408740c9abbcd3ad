/*
 * Renders the dashboard through Display into a string stream and compares the text. The process
 * time zone is set for each test so the banner's local time is fixed. The fixture saves TZ in
 * SetUp and restores it in TearDown. Each Draw empties the stream first, so it returns exactly one
 * frame. The cases cover a fresh screen, uptime, a full busy screen, and the rules that hide
 * sections or lines.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "dashboard/dashboard.hpp"
#include "fake_time.hpp"

namespace korvane::dashboard {
namespace {

using namespace std::chrono_literals;

// Renders through Display into a string, in a fixed time zone.
class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TZ is saved before it changes; otherwise TearDown could not put it back.
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    SetZone("UTC");
    dashboard_.SetOutput(screen_);
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // tzset makes the C library reread TZ after it changes.
    tzset();
  }

  static void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

  std::string Draw() {
    screen_.str("");
    dashboard_.Display();
    return screen_.str();
  }

  std::optional<std::string> saved_tz_;
  FakeTime time_;
  Dashboard dashboard_{4, time_.Source()};
  std::ostringstream screen_;
};

// Starts with the ANSI clear-screen and cursor-home codes. The banner shows the fake clock's start
// in UTC.
constexpr const char* kFreshScreen =
    "\033[2J\033[H"
    "===============================================================\n"
    "                KORVANE MINER DASHBOARD\n"
    "                   2026-03-04 05:06:07 UTC\n"
    "===============================================================\n"
    "\n"
    "----- MINER INFO ----------------------------------------------\n"
    "Status: Starting\n"
    "Uptime: 0s\n"
    "\n"
    "----- MINING PERFORMANCE --------------------------------------\n"
    "Total Attempts: 0\n"
    "Current Rate: 0.0 attempts/sec\n"
    "Average Rate: 0.0 attempts/sec\n"
    "Active Threads: 4\n"
    "\n"
    "----- SOLUTION TRACKING ---------------------------------------\n"
    "Network Solutions (0^3): 0\n"
    "Pool Shares (0^2.5): 0\n"
    "Local Shares (0^2): 0\n"
    "\n"
    "----- TECHNICAL METRICS ---------------------------------------\n"
    "Freivalds Passes: 0\n"
    "Freivalds Failures: 0\n";

TEST_F(ScreenTest, FreshDashboard) { EXPECT_EQ(Draw(), kFreshScreen); }

TEST_F(ScreenTest, UptimeOnScreenIsTheLastRefreshedValue) {
  time_.Advance(90s);
  // The uptime on screen is what the last UpdateCurrentRate stored. So 90 s pass unseen until the
  // refresh shows 1m30s.
  EXPECT_NE(Draw().find("\nUptime: 0s\n"), std::string::npos);
  dashboard_.UpdateCurrentRate();
  EXPECT_NE(Draw().find("\nUptime: 1m30s\n"), std::string::npos);
}

TEST_F(ScreenTest, BusyMinerWithGpusVerdictsAndALastSolution) {
  dashboard_.SetMinerContext("rig-7", 1);
  dashboard_.SetAssignment("node-3 (confirmed)");
  dashboard_.SetStatus("Mining");
  SolverMetrics metrics;
  metrics.Attempts = 1'234'567;
  metrics.ElapsedMS = 2000;
  metrics.NumGPUs = 2;
  metrics.GPUAttempts = {{1, 10000}, {5, 99}};  // GPU 5 is beyond the GPU count
  metrics.SIMDLevel = "avx512";
  metrics.FreivaldsPasses = 1200;
  metrics.FreivaldsFailures = 3;
  time_.Advance(10s);
  dashboard_.UpdateFromSolverMetrics(metrics);
  dashboard_.AddSolution(SolutionType::PoolShare);
  dashboard_.AddSolution(SolutionType::LocalShare);
  dashboard_.AddSubmissionResult(SubmissionResult::AcceptedShare);
  dashboard_.AddSubmissionResult(SubmissionResult::RejectedShare);
  dashboard_.AddSubmissionResult(SubmissionResult::RejectedShare);
  time_.Advance(2h + 5min + 30s);
  dashboard_.UpdateCurrentRate();

  // Uptime is 10 s plus 2h5m30s, shown as 2h5m. The average is 1,234,567 / 10 s. The current rate
  // is 0 because the only sample is far older than the window. GPU 1 runs at 10000 / 2 s. The
  // success rate is 1 accepted out of 3 verdicts, or 33.3%. The last solution came 2h5m30s ago and
  // is shown without seconds. The banner clock is 05:06:07 plus 2h5m40s.
  EXPECT_EQ(Draw(),
            "\033[2J\033[H"
            "===============================================================\n"
            "                KORVANE MINER DASHBOARD\n"
            "                   2026-03-04 07:11:47 UTC\n"
            "===============================================================\n"
            "\n"
            "----- MINER INFO ----------------------------------------------\n"
            "Name: rig-7\n"
            "Epoch: 1\n"
            "Assignment: node-3 (confirmed)\n"
            "Status: Mining\n"
            "Uptime: 2h5m\n"
            "\n"
            "----- MINING PERFORMANCE --------------------------------------\n"
            "Total Attempts: 1,234,567\n"
            "Current Rate: 0.0 attempts/sec\n"
            "Average Rate: 123,456.7 attempts/sec\n"
            "Active Threads: 4\n"
            "\n"
            "----- GPU PERFORMANCE -----------------------------------------\n"
            "Number of GPUs: 2\n"
            "GPU 1: 5,000.0 attempts/sec (10,000 total attempts)\n"
            "\n"
            "----- SOLUTION TRACKING ---------------------------------------\n"
            "Network Solutions (0^3): 0\n"
            "Pool Shares (0^2.5): 1\n"
            "Local Shares (0^2): 1\n"
            "Accepted by Pool: 1\n"
            "Rejected by Pool: 2\n"
            "Pool Success Rate: 33.3%\n"
            "Last Solution: 2h5m ago\n"
            "\n"
            "----- TECHNICAL METRICS ---------------------------------------\n"
            "SIMD Level: avx512\n"
            "Freivalds Passes: 1,200\n"
            "Freivalds Failures: 3\n");
}

TEST_F(ScreenTest, GpuSectionNeedsARate) {
  SolverMetrics metrics;
  metrics.NumGPUs = 2;
  metrics.ElapsedMS = 0;
  metrics.GPUAttempts = {{0, 500}};
  dashboard_.UpdateFromSolverMetrics(metrics);
  // No GPU line is drawn when no rate could be measured.
  EXPECT_EQ(Draw().find("GPU"), std::string::npos);
}

TEST_F(ScreenTest, EpochZeroAndLocalSharesAloneStayHidden) {
  dashboard_.SetMinerContext("rig-7", 0);
  dashboard_.AddSolution(SolutionType::LocalShare);
  const std::string screen = Draw();
  // Epoch 0 hides the Epoch line. A local share alone adds neither pool verdict lines nor a
  // last-solution time.
  EXPECT_NE(screen.find("\nName: rig-7\nStatus: Starting\n"), std::string::npos);
  EXPECT_NE(screen.find("\nLocal Shares (0^2): 1\n\n"), std::string::npos);
  EXPECT_EQ(screen.find("Last Solution"), std::string::npos);
}

TEST_F(ScreenTest, BannerShowsTheLocalZoneAbbreviation) {
  // The zone's daylight rule begins after the fake start, so the banner shows EST, five hours
  // behind UTC.
  SetZone("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_NE(Draw().find("\n                   2026-03-04 00:06:07 EST\n"), std::string::npos);
}

}  // namespace
}  // namespace korvane::dashboard
