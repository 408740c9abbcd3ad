/*
 * Drives one 16-worker pool from three threads that start and stop continuous mining 300 times
 * each, while an observer thread checks that busy and available counts always add up to the worker
 * count. After the churn, a fresh start must give solutions from all 16 worker IDs and at least
 * 5000 completed items. After Stop, no worker call may follow, and once the pool is destroyed the
 * callback count must equal the found results. The worker function marks every seventh item ID as
 * found, and the callback records worker IDs under ids_mu.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "workerpool/pool.hpp"

namespace korvane::workerpool {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

// Many workers, thousands of instant items and mining switched on and off
// from several threads at once. Run under ThreadSanitizer as well.
TEST(PoolStressTest, ConcurrentSwitchesNeverLoseWorkersOrSolutions) {
  constexpr int kWorkers = 16;
  Config config;
  config.Name = "stress";
  config.WorkerCount = kWorkers;
  config.IdlePollInterval = 1ms;

  std::atomic<bool> stopped{false};
  // Counts worker calls that begin after `stopped` is set; it must stay zero.
  std::atomic<int> calls_after_stop{0};
  // Compared at the end: each found result must reach the callback exactly once, no more and no
  // fewer.
  std::atomic<uint64_t> found_results{0}, callbacks{0};
  std::mutex ids_mu;
  std::set<int> recent_workers;

  // Each call makes a generator with its own shared counter, so every StartContinuousMining
  // numbers its items from 1 again.
  auto generator = [] {
    auto next = std::make_shared<std::atomic<uint64_t>>(0);
    return WorkGeneratorFunc([next] { return std::optional(WorkItem{{}, ++*next}); });
  };
  WorkerFunc worker = [&](const base::ContextPtr&, const WorkItem& item) {
    if (stopped.load()) ++calls_after_stop;
    WorkResult result;
    // For example, items 7, 14 and 21 are found, and items 1 to 6 are not.
    result.Found = item.WorkID % 7 == 0;
    if (result.Found) ++found_results;
    return std::optional(result);
  };
  SolutionCallbackFunc callback = [&](const WorkResult& result) {
    ++callbacks;
    std::lock_guard lock(ids_mu);
    recent_workers.insert(result.WorkerID);
  };

  auto pool = NewPool(config);  // made last: it goes first, waiting for its callbacks
  ASSERT_TRUE(pool->Start(nullptr).has_value());
  std::atomic<bool> churning{true};
  std::vector<std::thread> switchers;
  // Through (i + t) % 2, threads 0 and 2 start on even i and thread 1 on odd i, so starts and
  // stops from different threads overlap; refused starts are ignored.
  for (int t = 0; t < 3; ++t) {
    switchers.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        if ((i + t) % 2 == 0) {
          (void)pool->StartContinuousMining(generator(), worker, callback);
        } else {
          pool->StopContinuousMining();
        }
      }
    });
  }
  std::thread observer([&] {
    while (churning.load()) {
      const auto status = pool->Status();
      EXPECT_GE(status.busy_workers, 0);
      EXPECT_LE(status.busy_workers, kWorkers);
      EXPECT_EQ(status.busy_workers + status.available_workers, kWorkers);
    }
  });
  for (auto& switcher : switchers) switcher.join();
  // Cleared only after every switcher has joined, so the observer covers the whole churn.
  churning = false;
  observer.join();

  // After the churn, a fresh start must reach every worker again.
  pool->StopContinuousMining();
  ASSERT_TRUE(pool->StartContinuousMining(generator(), worker, callback).has_value());
  {
    std::lock_guard lock(ids_mu);
    recent_workers.clear();
  }
  ASSERT_TRUE(Eventually([&] {
    // The lock is dropped before Status so ids_mu is never held across a pool call, while
    // callbacks also take it.
    std::unique_lock lock(ids_mu);
    const bool all_workers = recent_workers.size() == kWorkers;
    lock.unlock();
    return all_workers && pool->Status().work_completed >= 5000;
  }));

  ASSERT_TRUE(pool->Stop().has_value());
  stopped = true;
  // Gives any late worker call 10 ms to show up in calls_after_stop.
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(calls_after_stop.load(), 0);
  pool.reset();  // waits for the callbacks still running
  // Holds only because the reset above waited for the last callbacks.
  EXPECT_EQ(callbacks.load(), found_results.load());
}

}  // namespace
}  // namespace korvane::workerpool
