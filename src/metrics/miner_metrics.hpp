#pragma once

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "outbox/drop_reason.hpp"

namespace prometheus {
class Counter;
class Gauge;
class Registry;
}  // namespace prometheus

namespace korvane::metrics {

// How a finished solver run ended.
enum class RunOutcome { Solution, NoSolution, Failed };
// The tier of a solution that passed validation.
enum class SolutionTier { NetworkSolution, PoolShare, LocalShare };

// The miner's Prometheus metrics. Counters count from the start of the
// process, and every labelled series exists at 0 from then on, so rate() and
// increase() see the first event. Rates are left to Prometheus. Safe for
// concurrent use.
class MinerMetrics : public prometheus::Collectable {
 public:
  // With this build's version and SIMD level, and the start time now.
  MinerMetrics();
  ~MinerMetrics() override;
  MinerMetrics(const MinerMetrics&) = delete;
  MinerMetrics& operator=(const MinerMetrics&) = delete;

  // Attempts a solver run reported; a negative figure counts nothing.
  void CountSolverAttempts(int64_t attempts);
  void CountSolverRun(RunOutcome outcome);
  void CountSolution(SolutionTier tier);
  void CountInvalidSolution();
  // A definite answer of the pool to a solution, counted once per solution.
  void CountSubmission(bool accepted);
  // A solution to be sent again after a transient failure.
  void CountSubmissionRetry();
  void CountSolutionDropped(outbox::DropReason reason);
  void CountCheckin(bool ok);
  void SetEpoch(int64_t epoch);
  void SetWorkers(int workers);
  // Gauges of live state, read from `source` at every scrape; 0 until set.
  void WatchMiningActive(std::function<bool()> source);
  void WatchAssignmentCompliant(std::function<bool()> source);
  // Solutions waiting in the outbox, read from `source` at every scrape.
  void WatchOutboxSolutions(std::function<int64_t()> source);

  std::vector<prometheus::MetricFamily> Collect() const override;

 private:
  struct Watched {
    prometheus::Gauge* gauge;
    std::function<double()> source;
  };
  void Watch(Watched& watched, std::function<double()> source);

  std::shared_ptr<prometheus::Registry> registry_;
  prometheus::Counter* attempts_;
  std::array<prometheus::Counter*, 3> runs_;       // by RunOutcome
  std::array<prometheus::Counter*, 3> solutions_;  // by SolutionTier
  prometheus::Counter* invalidSolutions_;
  prometheus::Counter* submissionsAccepted_;
  prometheus::Counter* submissionsRejected_;
  prometheus::Counter* submissionRetries_;
  std::array<prometheus::Counter*, std::size(outbox::kAllDropReasons)> dropped_;  // by DropReason
  prometheus::Counter* checkinsOk_;
  prometheus::Counter* checkinsFailed_;
  prometheus::Gauge* epoch_;
  prometheus::Gauge* workers_;

  mutable std::mutex watchedMutex_;
  Watched miningActive_;
  Watched assignmentCompliant_;
  Watched outboxSolutions_;
};

}  // namespace korvane::metrics
