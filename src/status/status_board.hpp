#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include <nlohmann/json.hpp>

#include "dashboard/dashboard.hpp"
#include "dashboard/time_source.hpp"
#include "status/attempt_history.hpp"
#include "status/summary.hpp"

namespace korvane::status {

// What the status page and its JSON records show: the miner's facts, its
// dashboard's figures, the outbox's count and an hour of history kept in
// memory (a restart starts it anew). Safe for concurrent use.
class StatusBoard {
 public:
  // An hour at the default interval.
  static constexpr size_t kSamplesKept = 360;

  // Starts sampling at once, one sample every `sampleInterval`; until
  // Watch, the figures are a starting miner's.
  StatusBoard(MinerFacts miner, base::Duration sampleInterval, dashboard::TimeSource time = {});
  // Stops sampling (the sampler's own destructor asks it to stop and joins).
  ~StatusBoard() = default;
  StatusBoard(const StatusBoard&) = delete;
  StatusBoard& operator=(const StatusBoard&) = delete;

  void SetSolver(SolverFacts solver);
  // Where the figures come from once the miner is built. Weak: a request may
  // come while the miner goes away.
  void Watch(std::weak_ptr<const dashboard::Dashboard> dashboard,
             std::function<int64_t()> outboxWaiting);

  nlohmann::ordered_json Summary() const;
  nlohmann::ordered_json History() const;

 private:
  dashboard::DashboardState DashboardFigures() const;
  HistorySample SampleOf(const dashboard::DashboardState& state) const;
  void SampleUntilStopped(std::stop_token stop);

  const MinerFacts miner_;
  const base::Duration sampleInterval_;
  const dashboard::TimeSource time_;
  const dashboard::DashboardState startingFigures_;
  AttemptHistory history_;

  mutable std::mutex mu_;
  SolverFacts solver_;
  std::weak_ptr<const dashboard::Dashboard> dashboard_;
  std::function<int64_t()> outboxWaiting_;

  std::mutex sleepMu_;
  std::condition_variable_any sleep_;  // woken by the sampler's stop request only
  std::jthread sampler_;  // last: it reads every member above, and goes first
};

}  // namespace korvane::status
