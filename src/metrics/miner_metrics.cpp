/*
 * Keeps the miner's metrics in its own prometheus-cpp registry. The constructor creates every
 * family and labelled series up front and keeps raw pointers to the series. The registry owns
 * those series and lives as long as this object, so the pointers stay valid. Count and Set methods
 * go straight through those pointers. The three watched gauges instead hold callbacks that Watch
 * installs under watchedMutex_. Collect runs those callbacks under the same lock to refresh the
 * gauges, then returns the registry's snapshot.
 */
#include "metrics/miner_metrics.hpp"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include <chrono>
#include <string>

#include "base/program_version.hpp"
#include "base/simd_level.hpp"

namespace korvane::metrics {
namespace {

using prometheus::BuildCounter;
using prometheus::BuildGauge;
using prometheus::Counter;
using prometheus::Gauge;
using prometheus::Registry;

// Fractional seconds since the Unix epoch, as Prometheus expects for timestamps.
double SecondsSinceEpoch(std::chrono::system_clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Add with no labels creates the family's single series and returns it.
Gauge& UnlabelledGauge(Registry& registry, const std::string& name, const std::string& help) {
  return BuildGauge().Name(name).Help(help).Register(registry).Add({});
}

Counter& UnlabelledCounter(Registry& registry, const std::string& name, const std::string& help) {
  return BuildCounter().Name(name).Help(help).Register(registry).Add({});
}

}  // namespace

MinerMetrics::MinerMetrics() : registry_(std::make_shared<Registry>()) {
  Registry& registry = *registry_;
  // The value is fixed at 1; the information lives in its labels.
  BuildGauge()
      .Name("korvane_build_info")
      .Help("The miner's build: always 1, labelled with its version and SIMD level")
      .Register(registry)
      .Add({{"version", std::string(base::ProgramVersion())},
            {"simd_level", std::string(base::SimdLevelName(base::BestSimdLevel()))}})
      .Set(1);
  // Set once here, so it records when this object was built.
  UnlabelledGauge(registry, "korvane_start_time_seconds", "Start of the process, Unix time")
      .Set(SecondsSinceEpoch(std::chrono::system_clock::now()));

  attempts_ = &UnlabelledCounter(registry, "korvane_solver_attempts_total",
                                 "Attempts reported by the solver's runs");
  auto& runs = BuildCounter()
                   .Name("korvane_solver_runs_total")
                   .Help("Finished solver runs by outcome")
                   .Register(registry);
  // Each series is stored at its enumerator's index; the arrays hold three entries, one per
  // enumerator.
  runs_[static_cast<size_t>(RunOutcome::Solution)] = &runs.Add({{"outcome", "solution"}});
  runs_[static_cast<size_t>(RunOutcome::NoSolution)] = &runs.Add({{"outcome", "no_solution"}});
  runs_[static_cast<size_t>(RunOutcome::Failed)] = &runs.Add({{"outcome", "failed"}});

  auto& solutions = BuildCounter()
                        .Name("korvane_solutions_total")
                        .Help("Solutions that passed validation, by tier")
                        .Register(registry);
  solutions_[static_cast<size_t>(SolutionTier::NetworkSolution)] =
      &solutions.Add({{"tier", "network_solution"}});
  solutions_[static_cast<size_t>(SolutionTier::PoolShare)] = &solutions.Add({{"tier", "pool_share"}});
  solutions_[static_cast<size_t>(SolutionTier::LocalShare)] =
      &solutions.Add({{"tier", "local_share"}});
  invalidSolutions_ = &UnlabelledCounter(registry, "korvane_invalid_solutions_total",
                                         "Solutions the solver reported that failed validation");

  auto& submissions = BuildCounter()
                          .Name("korvane_submissions_total")
                          .Help("The pool's definite answers, once per solution, by result")
                          .Register(registry);
  submissionsAccepted_ = &submissions.Add({{"result", "accepted"}});
  submissionsRejected_ = &submissions.Add({{"result", "rejected"}});
  submissionRetries_ = &UnlabelledCounter(registry, "korvane_submission_retries_total",
                                          "Submissions of solutions sent before, after a transient failure or by an earlier run");
  auto& dropped = BuildCounter()
                      .Name("korvane_solutions_dropped_total")
                      .Help("Solutions given up without the pool's answer, by reason")
                      .Register(registry);
  // One series per drop reason, named by DropReasonName, so each reason is present at 0 from the
  // start.
  for (outbox::DropReason reason : outbox::kAllDropReasons) {
    dropped_[static_cast<size_t>(reason)] = &dropped.Add({{"reason", outbox::DropReasonName(reason)}});
  }

  auto& checkins = BuildCounter()
                       .Name("korvane_pool_checkins_total")
                       .Help("Periodic check-ins with the pool by result")
                       .Register(registry);
  checkinsOk_ = &checkins.Add({{"result", "ok"}});
  checkinsFailed_ = &checkins.Add({{"result", "failed"}});

  // A new gauge reads 0 until SetEpoch is called.
  epoch_ = &UnlabelledGauge(registry, "korvane_epoch", "Current epoch; 0 until the pool names it");
  // The source stays empty until WatchMiningActive, so Collect leaves the gauge at 0.
  miningActive_.gauge = &UnlabelledGauge(registry, "korvane_mining_active",
                                         "1 while the workers mine, 0 while paused or stopped");
  assignmentCompliant_.gauge =
      &UnlabelledGauge(registry, "korvane_assignment_compliant",
                       "1 while the node assignment is compliant or in bypass mode, else 0");
  workers_ = &UnlabelledGauge(registry, "korvane_workers", "Mining workers");
  outboxSolutions_.gauge = &UnlabelledGauge(registry, "korvane_outbox_solutions",
                                            "Solutions kept for the pool until it answers");
}

MinerMetrics::~MinerMetrics() = default;

void MinerMetrics::CountSolverAttempts(int64_t attempts) {
  // Zero or a negative count is skipped, so the counter only moves up.
  if (attempts > 0) attempts_->Increment(static_cast<double>(attempts));
}

void MinerMetrics::CountSolverRun(RunOutcome outcome) {
  // Indexed by the enumerator's value, the same mapping the constructor filled.
  runs_[static_cast<size_t>(outcome)]->Increment();
}

void MinerMetrics::CountSolution(SolutionTier tier) {
  solutions_[static_cast<size_t>(tier)]->Increment();
}

void MinerMetrics::CountInvalidSolution() { invalidSolutions_->Increment(); }

void MinerMetrics::CountSubmission(bool accepted) {
  (accepted ? submissionsAccepted_ : submissionsRejected_)->Increment();
}

void MinerMetrics::CountSubmissionRetry() { submissionRetries_->Increment(); }

void MinerMetrics::CountSolutionDropped(outbox::DropReason reason) {
  dropped_[static_cast<size_t>(reason)]->Increment();
}

void MinerMetrics::CountCheckin(bool ok) { (ok ? checkinsOk_ : checkinsFailed_)->Increment(); }

void MinerMetrics::SetEpoch(int64_t epoch) { epoch_->Set(static_cast<double>(epoch)); }

void MinerMetrics::SetWorkers(int workers) { workers_->Set(workers); }

void MinerMetrics::WatchMiningActive(std::function<bool()> source) {
  // The bool is turned into 1.0 or 0.0 at each scrape.
  Watch(miningActive_, [source = std::move(source)] { return source() ? 1.0 : 0.0; });
}

void MinerMetrics::WatchAssignmentCompliant(std::function<bool()> source) {
  Watch(assignmentCompliant_, [source = std::move(source)] { return source() ? 1.0 : 0.0; });
}

void MinerMetrics::WatchOutboxSolutions(std::function<int64_t()> source) {
  // The count becomes a double only at scrape time, so the gauge follows the outbox with no
  // pushes.
  Watch(outboxSolutions_, [source = std::move(source)] { return static_cast<double>(source()); });
}

// Replaces any earlier source; holding the mutex means a concurrent Collect uses either the old
// source or the new one, never a half-assigned function.
void MinerMetrics::Watch(Watched& watched, std::function<double()> source) {
  std::lock_guard lock(watchedMutex_);
  watched.source = std::move(source);
}

// Const yet updates gauges: the object only holds pointers to them, and the mutex is mutable.
std::vector<prometheus::MetricFamily> MinerMetrics::Collect() const {
  {
    std::lock_guard lock(watchedMutex_);
    for (const Watched* watched : {&miningActive_, &assignmentCompliant_, &outboxSolutions_}) {
      // Sources run with watchedMutex_ held, so a source that calls a Watch method would block on
      // the same mutex.
      if (watched->source) watched->gauge->Set(watched->source());
    }
  }
  // Runs after the lock is released, with the refreshed gauge values.
  return registry_->Collect();
}

}  // namespace korvane::metrics
