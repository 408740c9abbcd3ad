/*
 * Gathers the miner's facts, its dashboard's figures and a sample history into JSON records. A
 * background thread records one sample each interval until destruction. mu_ guards the values set
 * later through SetSolver and Watch. Callbacks and snapshots are called outside it.
 */
#include "status/status_board.hpp"

namespace korvane::status {
namespace {

constexpr auto k10s = std::chrono::seconds(10);
constexpr auto k60s = std::chrono::seconds(60);
constexpr auto k15m = std::chrono::minutes(15);

// Before Watch, figures are all zero except the start time, so a page queried early shows a miner
// that has just begun.
dashboard::DashboardState StartingFigures(base::Clock::time_point start) {
  dashboard::DashboardState state;
  state.StartTime = start;
  return state;
}

}  // namespace

// sampler_ is the last member built, so the thread starts only after history_ and everything it
// reads exist.
StatusBoard::StatusBoard(MinerFacts miner, base::Duration sampleInterval, dashboard::TimeSource time)
    : miner_(std::move(miner)),
      sampleInterval_(sampleInterval),
      time_(std::move(time)),
      startingFigures_(StartingFigures(time_.now())),
      history_(kSamplesKept),
      sampler_([this](std::stop_token stop) { SampleUntilStopped(std::move(stop)); }) {}

void StatusBoard::SetSolver(SolverFacts solver) {
  std::lock_guard lock(mu_);
  solver_ = std::move(solver);
}

void StatusBoard::Watch(std::weak_ptr<const dashboard::Dashboard> dashboard,
                        std::function<int64_t()> outboxWaiting) {
  std::lock_guard lock(mu_);
  dashboard_ = std::move(dashboard);
  outboxWaiting_ = std::move(outboxWaiting);
}

dashboard::DashboardState StatusBoard::DashboardFigures() const {
  std::shared_ptr<const dashboard::Dashboard> dashboard;
  {
    std::lock_guard lock(mu_);
    dashboard = dashboard_.lock();
  }
  // The snapshot is taken outside the lock, so a slow snapshot never blocks SetSolver or Watch; a
  // dashboard already gone falls back to the starting figures.
  return dashboard ? dashboard->Snapshot() : startingFigures_;
}

HistorySample StatusBoard::SampleOf(const dashboard::DashboardState& state) const {
  return {.time = time_.now(),
          .wallTime = time_.wallNow(),
          .attempts = state.TotalAttempts,
          .solutions = state.NetworkSolutions + state.PoolShares + state.LocalShares};
}

nlohmann::ordered_json StatusBoard::Summary() const {
  SummaryInputs inputs;
  inputs.miner = miner_;
  inputs.dashboard = DashboardFigures();
  // The callback is copied under the lock and called after it, so its own locking cannot deadlock
  // with mu_.
  std::function<int64_t()> outboxWaiting;
  {
    std::lock_guard lock(mu_);
    inputs.solver = solver_;
    outboxWaiting = outboxWaiting_;
  }
  if (outboxWaiting) inputs.outboxWaiting = outboxWaiting();
  // latest is measured now and never recorded; it ends each rate window, so rates reflect the
  // figures at the moment of the request.
  const HistorySample latest = SampleOf(inputs.dashboard);
  inputs.now = latest.time;
  inputs.wallNow = latest.wallTime;
  inputs.rates = {.last10s = history_.Rate(latest, k10s),
                  .last60s = history_.Rate(latest, k60s),
                  .last15m = history_.Rate(latest, k15m)};
  return SummaryRecord(inputs);
}

nlohmann::ordered_json StatusBoard::History() const {
  return HistoryRecord(history_.Samples(), sampleInterval_, kSamplesKept);
}

void StatusBoard::SampleUntilStopped(std::stop_token stop) {
  while (!stop.stop_requested()) {
    history_.Record(SampleOf(DashboardFigures()));
    std::unique_lock lock(sleepMu_);
    // The predicate is always false, so only the interval running out or the stop request ends the
    // wait; a spurious wakeup just keeps waiting.
    sleep_.wait_for(lock, stop, sampleInterval_, [] { return false; });
  }
}

}  // namespace korvane::status
