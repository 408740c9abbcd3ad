/*
 * Keeps the miner's running figures in one DashboardState behind a shared mutex and renders them
 * on request. Setters and the solver-metrics fold take the lock exclusively, while Display and
 * Snapshot take it shared. The current rate comes from a PerformanceTracker ring of recent
 * reports, and the average rate comes from total attempts over uptime. Every time is read through
 * the injected TimeSource.
 */
#include "dashboard/dashboard.hpp"

#include <iostream>
#include <mutex>

#include "dashboard/screen.hpp"

namespace korvane::dashboard {

Dashboard::Dashboard(int64_t threadCount, TimeSource time)
    : time_(std::move(time)), rollingWindow_(kRollingWindowSize, time_.now), out_(&std::cout) {
  state_.ThreadCount = threadCount;
  state_.StartTime = time_.now();
}

void Dashboard::SetMinerContext(std::string minerName, int64_t epoch) {
  std::unique_lock lock(mu_);
  state_.MinerName = std::move(minerName);
  state_.Epoch = epoch;
}

void Dashboard::SetAssignment(std::string assignment) {
  std::unique_lock lock(mu_);
  state_.Assignment = std::move(assignment);
}

void Dashboard::SetStatus(std::string status) {
  std::unique_lock lock(mu_);
  state_.Status = std::move(status);
}

void Dashboard::AddSolution(SolutionType solutionType) {
  std::unique_lock lock(mu_);
  switch (solutionType) {
    case SolutionType::NetworkSolution:
      ++state_.NetworkSolutions;
      state_.LastSolutionTime = time_.now();
      break;
    case SolutionType::PoolShare:
      ++state_.PoolShares;
      state_.LastSolutionTime = time_.now();
      break;
    // Local shares are counted but do not move LastSolutionTime.
    case SolutionType::LocalShare:
      ++state_.LocalShares;
      break;
  }
}

void Dashboard::AddSubmissionResult(SubmissionResult result) {
  std::unique_lock lock(mu_);
  switch (result) {
    case SubmissionResult::AcceptedShare:
      ++state_.AcceptedShares;
      break;
    case SubmissionResult::RejectedShare:
      ++state_.RejectedShares;
      break;
  }
}

void Dashboard::UpdateFromSolverMetrics(const SolverMetrics& metrics) {
  std::unique_lock lock(mu_);
  state_.TotalAttempts += metrics.Attempts;
  state_.FreivaldsPasses += metrics.FreivaldsPasses;
  state_.FreivaldsFailures += metrics.FreivaldsFailures;
  if (!metrics.SIMDLevel.empty()) state_.SIMDLevel = metrics.SIMDLevel;
  if (!metrics.HugePages.empty()) state_.HugePages = metrics.HugePages;

  // GPU figures are taken only from reports that name at least one GPU; other reports leave them
  // as they were.
  if (metrics.NumGPUs > 0) {
    state_.NumGPUs = metrics.NumGPUs;
    for (const auto& [index, attempts] : metrics.GPUAttempts) {
      state_.GPUAttempts[index] += attempts;
      // Each rate covers this report alone: 5,000 attempts in 2,500 ms give 2,000/s. A report with
      // zero elapsed time keeps the previous rate.
      if (metrics.ElapsedMS > 0) {
        state_.GPUHashrates[index] =
            static_cast<double>(attempts) / (static_cast<double>(metrics.ElapsedMS) / 1000.0);
      }
    }
  }

  rollingWindow_.AddAttempts(metrics.Attempts);
  state_.CurrentRate = rollingWindow_.GetCurrentRate();
  // Counts reports, not threads; the early average below divides by it.
  ++completedThreads_;

  const auto now = time_.now();
  state_.Uptime = now - state_.StartTime;
  // With 12 s of uptime and 600,000 total attempts the average is 50,000/s. At 0.05 s with 1,000
  // attempts over 2 reports and 4 threads it is 1,000 / 2 × 4 = 2,000.
  const double elapsed_seconds = std::chrono::duration<double>(state_.Uptime).count();
  const auto total = static_cast<double>(state_.TotalAttempts);
  // Right after start the elapsed time is too short to divide by; estimate
  // from the per-run attempts across all threads instead.
  state_.AverageRate = elapsed_seconds > 0.1 ? total / elapsed_seconds
                                             : total / static_cast<double>(completedThreads_) *
                                                   static_cast<double>(state_.ThreadCount);
}

// Lets the current rate fall as old samples leave the 30-second window, even when no new report
// arrives.
void Dashboard::UpdateCurrentRate() {
  std::unique_lock lock(mu_);
  state_.CurrentRate = rollingWindow_.GetCurrentRate();
  state_.Uptime = time_.now() - state_.StartTime;
}

void Dashboard::Display() const {
  std::shared_lock lock(mu_);
  // The shared lock is held through the write, so SetOutput cannot swap the stream mid-screen.
  const std::string screen = RenderScreen(state_, time_.now(), time_.wallNow());
  out_->write(screen.data(), static_cast<std::streamsize>(screen.size()));
  out_->flush();
}

void Dashboard::SetOutput(std::ostream& out) {
  std::unique_lock lock(mu_);
  out_ = &out;
}

DashboardState Dashboard::Snapshot() const {
  std::shared_lock lock(mu_);
  // Returns a copy, so the caller can read it after the lock is released.
  return state_;
}

std::shared_ptr<Dashboard> NewDashboard(int64_t threadCount) {
  // Uses the default TimeSource, that is the real monotonic and wall clocks.
  return std::make_shared<Dashboard>(threadCount);
}

}  // namespace korvane::dashboard
