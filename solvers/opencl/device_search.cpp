#include "opencl/device_search.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

#include "solver/validation.hpp"

namespace korvane::solveropencl {
namespace {

using solverprogram::Candidate;
using solverprogram::Verdict;

// A batch size that would take about `target`, from how long the last one
// took; it grows at most fourfold at a time, so one fast batch does not
// make the next one huge.
uint32_t NextBatchSize(uint32_t count, base::Duration elapsed, const BatchSizing& sizing) {
  const double most_growth = 4.0 * count;
  double ideal = most_growth;
  if (elapsed.count() > 0) {
    ideal = count * std::chrono::duration<double>(sizing.target).count() /
            std::chrono::duration<double>(elapsed).count();
  }
  ideal = std::clamp(std::min(ideal, most_growth), 1.0, static_cast<double>(sizing.most));
  return static_cast<uint32_t>(ideal);
}

// One search over several devices, each driven by a thread of its own; the
// fields below `lock_` are shared by them and guarded by it.
class Search {
 public:
  Search(const solverprogram::Seed& seed, std::span<const SearchDevice> devices,
         const solverprogram::SearchLimits& limits, const BatchSizing& sizing,
         const BatchObserver& after_batch)
      : seed_(seed), devices_(devices), limits_(limits), sizing_(sizing), after_batch_(after_batch) {
    outcome_.device_attempts.assign(devices.size(), 0);
    outcome_.next_batch_sizes.assign(devices.size(), 0);
  }

  DeviceSearchOutcome Run() {
    std::vector<std::thread> threads;
    for (size_t device = 0; device < devices_.size(); ++device) {
      threads.emplace_back([this, device] { Drive(device); });
    }
    for (auto& thread : threads) thread.join();
    return std::move(outcome_);
  }

 private:
  struct Batch {
    uint64_t first = 0;
    uint32_t count = 0;
  };

  // The next batch for a device that wants `size` attempts; none when the
  // search is over.
  std::optional<Batch> Take(uint32_t size) {
    std::lock_guard guard(lock_);
    if (outcome_.error || (limits_.stop != nullptr && limits_.stop->load())) return std::nullopt;
    if (limits_.stop_at_solution && outcome_.search.solution) return std::nullopt;
    if (limits_.deadline && base::Clock::now() >= *limits_.deadline) return std::nullopt;
    uint64_t count = size;
    if (limits_.max_attempts) {
      if (next_ >= *limits_.max_attempts) return std::nullopt;
      count = std::min<uint64_t>(count, *limits_.max_attempts - next_);
    }
    const Batch batch{next_, static_cast<uint32_t>(count)};
    next_ += count;
    if (!outcome_.first_batch_started) outcome_.first_batch_started = base::Clock::now();
    return batch;
  }

  void Drive(size_t device) {
    std::unique_ptr<solver::ValidationContext> validation;
    uint32_t size = devices_[device].first_batch > 0 ? devices_[device].first_batch : sizing_.first;
    while (auto batch = Take(size)) {
      const auto started = base::Clock::now();
      auto result = devices_[device].batches->Run(batch->first, batch->count);
      const auto done = base::Clock::now();
      if (!result) {
        Fail(device, result.error());
        return;
      }
      Judge(device, *batch, *result, done, validation);
      // A batch cut short by the attempt limit says too little about the
      // device's speed.
      if (batch->count == size) size = NextBatchSize(batch->count, done - started, sizing_);
    }
    std::lock_guard guard(lock_);
    outcome_.next_batch_sizes[device] = size;
  }

  void Judge(size_t device, const Batch& batch, const BatchResult& result,
             base::Clock::time_point done,
             std::unique_ptr<solver::ValidationContext>& validation) {
    // The checks run outside the lock, so the other devices go on meanwhile.
    // Candidates come in attempt order: the first solution is the lowest.
    std::optional<Candidate> solution;
    uint64_t solution_attempt = 0;
    int64_t passes = 0, failures = 0;
    uint64_t rejected = 0;
    for (const DeviceCandidate& found : result.candidates) {
      const Candidate candidate = solverprogram::CandidateWithProduct(
          solverprogram::AttemptSeed(seed_, found.attempt), found.c);
      switch (solverprogram::JudgeCandidate(candidate, validation)) {
        case Verdict::kBelowDifficulty:
          ++rejected;
          break;
        case Verdict::kWrongProduct:
          ++failures;
          break;
        case Verdict::kSolution:
          ++passes;
          if (!solution) {
            solution = candidate;
            solution_attempt = found.attempt;
          }
          break;
      }
    }
    std::lock_guard guard(lock_);
    if (!outcome_.first_batch_done) outcome_.first_batch_done = done;
    auto& outcome = outcome_.search;
    outcome.attempts += batch.count;
    outcome_.device_attempts[device] += batch.count;
    outcome.freivalds_passes += passes;
    outcome.freivalds_failures += failures;
    outcome_.rejected_candidates += rejected;
    outcome_.lost_candidates += result.met_bar - result.candidates.size();
    if (solution && (!outcome.solution || solution_attempt < solution_attempt_)) {
      outcome.solution = std::move(solution);
      solution_attempt_ = solution_attempt;
    }
    if (limits_.progress) limits_.progress(outcome.attempts);
    if (after_batch_) after_batch_(outcome_);
  }

  void Fail(size_t device, const base::Error& error) {
    std::lock_guard guard(lock_);
    if (!outcome_.error) outcome_.error = base::Error::Wrap(devices_[device].label, error);
  }

  const solverprogram::Seed& seed_;
  const std::span<const SearchDevice> devices_;
  const solverprogram::SearchLimits& limits_;
  const BatchSizing& sizing_;
  const BatchObserver& after_batch_;
  std::mutex lock_;
  uint64_t next_ = 0;              // the first attempt of the next batch
  uint64_t solution_attempt_ = 0;  // the attempt number of the solution kept
  DeviceSearchOutcome outcome_;
};

}  // namespace

DeviceSearchOutcome SearchOnDevices(const solverprogram::Seed& seed,
                                    std::span<const SearchDevice> devices,
                                    const solverprogram::SearchLimits& limits,
                                    const BatchSizing& sizing,
                                    const BatchObserver& after_batch) {
  return Search(seed, devices, limits, sizing, after_batch).Run();
}

}  // namespace korvane::solveropencl
