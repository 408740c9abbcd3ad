// The search across devices, with stand-in devices that report chosen
// attempts, so the walk, the judging and the limits can be checked exactly.
#include "opencl/device_search.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <mutex>

#include "solvers/common/vector_seeds.hpp"
#include "start_together.hpp"

namespace korvane::solveropencl {
namespace {

using solverprogram::Seed;
using solverprogram::SearchLimits;
using solverprogram::VectorProduct;

// Reports the products it is given for their attempt numbers and records
// every batch it runs.
class FakeDevice : public AttemptBatches {
 public:
  // Maps each attempt number to the product returned as a candidate when a batch covers that
  // attempt; the map never changes after construction.
  explicit FakeDevice(std::map<uint64_t, solver::Tensor> reports) : reports_(std::move(reports)) {}

  // Records the batch before anything else, so a failing batch, or one that triggers on_batch_,
  // still shows in batches(). The number compared with fail_at_batch_ and passed to on_batch_ is
  // the 1-based count after this push, so fail_at_batch_ = 2 fails the second call.
  base::Result<BatchResult> Run(uint64_t first, uint32_t count) override {
    std::lock_guard guard(lock_);
    batches_.push_back({first, count});
    if (fail_at_batch_ && batches_.size() == *fail_at_batch_) return base::Fail("device lost");
    if (on_batch_) on_batch_(batches_.size());
    BatchResult result;
    // Candidates are the reports in the half-open range first .. first + count; for first = 32 and
    // count = 8 that is attempts 32 to 39, which picks up a report at 37.
    for (auto it = reports_.lower_bound(first); it != reports_.end() && it->first < first + count;
         ++it) {
      result.candidates.push_back({it->first, it->second});
    }
    // Each batch claims extra_met_bar_ more bar-meeting hashes than candidates it returns, which a
    // test reads back through lost_candidates.
    result.met_bar = result.candidates.size() + extra_met_bar_;
    return result;
  }

  // Returns a copy taken under the lock, so a test can read it while other threads may still call
  // Run.
  std::vector<std::pair<uint64_t, uint32_t>> batches() const {
    std::lock_guard guard(lock_);
    return batches_;
  }

  // Set by a test before the search starts; left empty, no batch fails.
  std::optional<size_t> fail_at_batch_;
  // Called inside Run before the result is built, so a test can act while a batch is still
  // running.
  std::function<void(size_t batch)> on_batch_;
  uint64_t extra_met_bar_ = 0;

 private:
  const std::map<uint64_t, solver::Tensor> reports_;
  // Mutable so that the const batches() can lock it.
  mutable std::mutex lock_;
  std::vector<std::pair<uint64_t, uint32_t>> batches_;
};

// True when the batches of all devices cover 0 .. end - 1 once each.
::testing::AssertionResult CoverInOrder(const std::vector<const FakeDevice*>& devices, uint64_t end) {
  // Orders the batches of every device by first attempt, whichever device ran them.
  std::map<uint64_t, uint32_t> all;
  for (const FakeDevice* device : devices) {
    for (const auto& [first, count] : device->batches()) all[first] = count;
  }
  uint64_t next = 0;
  // Each batch must begin where the one before it ended, so a gap or an overlap fails; batches (0,
  // 2), (2, 8), (10, 8) pass and leave next = 18.
  for (const auto& [first, count] : all) {
    if (first != next) return ::testing::AssertionFailure() << "batch at " << first << ", expected " << next;
    next += count;
  }
  // The batches must also end exactly at end, so attempts counted but never run, or run but never
  // counted, fail.
  if (next != end) return ::testing::AssertionFailure() << "batches end at " << next;
  return ::testing::AssertionSuccess();
}

class DeviceSearchTest : public ::testing::Test {
 protected:
  const nlohmann::json& vector_ = testing::VectorSolutionOfTier("pool_share");
  // The fakes report product_ at attempt 37, and the first test expects that solution's seed to be
  // the vector's own seed.
  const Seed seed_ = solverprogram::SeedStepsBefore(solverprogram::VectorSeed(vector_), 37);
  const solver::Tensor product_ = VectorProduct(vector_);
  // With a largest size of 8, one device's batches run 2, 8, 8, and so on, which the stop case
  // below counts on.
  BatchSizing sizing_{.first = 2, .most = 8, .target = std::chrono::hours(1)};
};

TEST_F(DeviceSearchTest, TwoDevicesShareTheWalkInOrderAndStopAfterTheSolution) {
  FakeDevice a({{37, product_}});
  FakeDevice b({{37, product_}});
  // One count for each device, shared by the two StartTogether wrappers.
  std::latch both_started(2);
  StartTogether a_first(a, both_started);
  StartTogether b_first(b, both_started);
  const SearchDevice devices[] = {{&a_first, "device 0"}, {&b_first, "device 1"}};

  const DeviceSearchOutcome outcome = SearchOnDevices(seed_, devices, SearchLimits{}, sizing_);
  ASSERT_FALSE(outcome.error.has_value()) << outcome.error->Text();
  ASSERT_TRUE(outcome.search.solution.has_value());
  EXPECT_EQ(outcome.search.solution->seed, solverprogram::VectorSeed(vector_));
  EXPECT_EQ(outcome.search.solution->c, product_);
  EXPECT_EQ(outcome.search.freivalds_passes, 1);
  // Together the two devices ran attempts 0 .. attempts - 1 once each, whichever of them ran
  // attempt 37.
  EXPECT_TRUE(CoverInOrder({&a, &b}, outcome.search.attempts));
  // The batch holding attempt 37 runs to its end, so more than 37 attempts are counted.
  EXPECT_GT(outcome.search.attempts, 37u);
  ASSERT_EQ(outcome.device_attempts.size(), 2u);
  EXPECT_GT(outcome.device_attempts[0], 0u);
  EXPECT_GT(outcome.device_attempts[1], 0u);
  // The per-device counts add up to the total, so no batch is counted twice or dropped.
  EXPECT_EQ(outcome.device_attempts[0] + outcome.device_attempts[1], outcome.search.attempts);
  EXPECT_TRUE(outcome.first_batch_done.has_value());
}

TEST_F(DeviceSearchTest, TheHostJudgesEveryCandidateBeforeItCounts) {
  // A recorded candidate whose hash meets the bar but whose C is not A·B,
  // at attempt 37; at attempt 3 a product whose hash misses the bar.
  const nlohmann::json& wrong = testing::TestVectors()["wrong_product"];
  // The seed sits 37 steps before the wrong vector's seed, so attempt 37 is that vector's
  // candidate.
  const Seed seed = solverprogram::SeedStepsBefore(solverprogram::VectorSeed(wrong), 37);
  FakeDevice device({{3, product_}, {37, VectorProduct(wrong)}});
  // Every batch also claims one bar-meeting hash that it does not return, and the last expectation
  // counts these.
  device.extra_met_bar_ = 1;
  const SearchDevice devices[] = {{&device, "device 0"}};
  SearchLimits limits;
  // Without a valid solution, the search runs to exactly this limit.
  limits.max_attempts = 64;

  const DeviceSearchOutcome outcome = SearchOnDevices(seed, devices, limits, sizing_);
  EXPECT_FALSE(outcome.search.solution.has_value());
  EXPECT_EQ(outcome.search.attempts, 64u);
  // Only the wrong product at 37 is judged, and it fails. The product at 3, whose hash misses the
  // bar, is neither judged nor counted as rejected.
  EXPECT_EQ(outcome.search.freivalds_failures, 1);
  EXPECT_EQ(outcome.search.freivalds_passes, 0);
  EXPECT_EQ(outcome.rejected_candidates, 1u);
  // One lost candidate for each batch, all coming from extra_met_bar_.
  EXPECT_EQ(outcome.lost_candidates, device.batches().size());
}

TEST_F(DeviceSearchTest, BenchmarkModeMakesExactlyItsAttemptsPastTheSolution) {
  FakeDevice a({{37, product_}});
  FakeDevice b({{37, product_}});
  const SearchDevice devices[] = {{&a, "device 0"}, {&b, "device 1"}};
  SearchLimits limits;
  // In benchmark mode the solution is counted, but the search goes on to max_attempts.
  limits.stop_at_solution = false;
  limits.max_attempts = 1000;
  uint64_t last_progress = 0;
  // Keeps the last reported count, which must be the final total.
  limits.progress = [&](uint64_t attempts) { last_progress = attempts; };

  const DeviceSearchOutcome outcome = SearchOnDevices(seed_, devices, limits, sizing_);
  EXPECT_EQ(outcome.search.attempts, 1000u);
  EXPECT_EQ(last_progress, 1000u);
  EXPECT_TRUE(CoverInOrder({&a, &b}, 1000));
  // Attempt 37 is covered once across both devices, so it passes Freivalds exactly once.
  EXPECT_EQ(outcome.search.freivalds_passes, 1);
  EXPECT_TRUE(outcome.search.solution.has_value());
}

TEST_F(DeviceSearchTest, BatchesGrowFourfoldAtMostUpToTheLargestSize) {
  FakeDevice device({});
  const SearchDevice devices[] = {{&device, "device 0"}};
  SearchLimits limits;
  // This totals 242 attempts. Sizes grow fourfold from 2 to 32, the next step of 128 is capped at
  // 100, and the limit falls exactly at the end of the fifth batch.
  limits.max_attempts = 2 + 8 + 32 + 100 + 100;
  SearchOnDevices(seed_, devices, limits, {.first = 2, .most = 100, .target = std::chrono::hours(1)});
  std::vector<uint32_t> sizes;
  for (const auto& [first, count] : device.batches()) sizes.push_back(count);
  EXPECT_EQ(sizes, (std::vector<uint32_t>{2, 8, 32, 100, 100}));

  // A last batch cut short by the attempt limit (3 of 32) leaves the size
  // the next search on the device starts with as it was.
  FakeDevice clipped({});
  const SearchDevice clipped_devices[] = {{&clipped, "device 0"}};
  // This totals 13 attempts: after batches of 2 and 8, the third batch of 32 is cut to the
  // remaining 3.
  limits.max_attempts = 2 + 8 + 3;
  const DeviceSearchOutcome outcome =
      SearchOnDevices(seed_, clipped_devices, limits, {.first = 2, .most = 100, .target = std::chrono::hours(1)});
  // There is one entry per device, holding the size the cut batch would have had rather than the
  // next fourfold step of 128.
  EXPECT_EQ(outcome.next_batch_sizes, std::vector<uint32_t>{32});
}

TEST_F(DeviceSearchTest, NoBatchStartsAfterAStopTheDeadlineOrADeviceFailure) {
  FakeDevice device({});
  const SearchDevice devices[] = {{&device, "device 0"}};
  SearchLimits limits;
  // A deadline already passed means no batch starts, so no first batch finishes either.
  limits.deadline = base::Clock::now();
  DeviceSearchOutcome outcome = SearchOnDevices(seed_, devices, limits, sizing_);
  EXPECT_EQ(outcome.search.attempts, 0u);
  EXPECT_FALSE(outcome.first_batch_done.has_value());

  // SIGTERM arrives while the third batch runs.
  std::atomic<bool> stop = false;
  FakeDevice stopped({});
  // The flag turns true during the third batch, after Run has recorded it.
  stopped.on_batch_ = [&](size_t batch) { stop = batch == 3; };
  const SearchDevice stopped_devices[] = {{&stopped, "device 0"}};
  // Resets the limits so the passed deadline no longer applies.
  limits = {};
  limits.stop = &stop;
  outcome = SearchOnDevices(seed_, stopped_devices, limits, sizing_);
  EXPECT_EQ(stopped.batches().size(), 3u);
  // 2 + 8 + 8 = 18: the third batch still counts in full, and no fourth one starts.
  EXPECT_EQ(outcome.search.attempts, 2u + 8u + 8u);

  FakeDevice healthy({});
  FakeDevice failing({});
  // The second device fails on its second batch.
  failing.fail_at_batch_ = 2;
  const SearchDevice two[] = {{&healthy, "device 0"}, {&failing, "device 1 \"b\""}};
  outcome = SearchOnDevices(seed_, two, SearchLimits{}, sizing_);
  ASSERT_TRUE(outcome.error.has_value());
  // The error is prefixed with the device's name as given, quotes included.
  EXPECT_EQ(outcome.error->Text(), "device 1 \"b\": device lost");
}

}  // namespace
}  // namespace korvane::solveropencl
