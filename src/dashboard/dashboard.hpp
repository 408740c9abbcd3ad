#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <shared_mutex>
#include <string>

#include "dashboard/dashboard_state.hpp"
#include "dashboard/performance_tracker.hpp"
#include "dashboard/time_source.hpp"
#include "dashboard/types.hpp"

namespace korvane::dashboard {

// The miner's figures and the text screen drawn from them. Safe for
// concurrent use: every update takes the lock exclusively, Display takes it
// shared for the whole rendering, so a screen never mixes two states.
class Dashboard {
 public:
  // The rolling window holds this many recent solver reports.
  static constexpr int64_t kRollingWindowSize = 30;

  explicit Dashboard(int64_t threadCount, TimeSource time = {});

  void SetMinerContext(std::string minerName, int64_t epoch);
  void SetAssignment(std::string assignment);
  void SetStatus(std::string status);
  // Counts a found solution; network solutions and pool shares also mark the
  // time of the last solution.
  void AddSolution(SolutionType solutionType);
  void AddSubmissionResult(SubmissionResult result);
  // Folds one solver run into the totals, GPU figures and rates.
  void UpdateFromSolverMetrics(const SolverMetrics& metrics);
  // Refreshes the current rate and the uptime only.
  void UpdateCurrentRate();

  // Redraws the whole screen on the output stream (standard output unless set).
  void Display() const;
  // The stream must outlive the dashboard or the next SetOutput.
  void SetOutput(std::ostream& out);

  DashboardState Snapshot() const;

 private:
  const TimeSource time_;
  mutable std::shared_mutex mu_;
  DashboardState state_;
  PerformanceTracker rollingWindow_;
  int64_t completedThreads_ = 0;
  std::ostream* out_;
};

std::shared_ptr<Dashboard> NewDashboard(int64_t threadCount);

}  // namespace korvane::dashboard
