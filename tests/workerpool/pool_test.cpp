/*
 * Checks the worker pool's lifecycle and its errors and log lines, default settings, worker
 * numbering, the result fields the pool sets, exceptions in worker functions, progress logging,
 * item deadlines, Stop and StopBy, busy counts, slow callbacks, per-start counters, and a start
 * that the system's thread limit refuses. Helpers build a config with a 1 ms idle poll, a
 * generator of numbered items with a 240-byte seed up to a limit, a worker whose Found comes from
 * a predicate, and a Solutions collector guarded by a mutex. Tests wait on Status or log lines
 * through Eventually and use no fixed sleeps, except where a worker stands in for slow work.
 */
#include "workerpool/pool.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "workerpool/cpu_count.hpp"

namespace korvane::workerpool {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::LogCapture;

// The 10 s item timeout is long enough not to matter unless a test passes its own, as the deadline
// test does with 30 ms.
Config TestConfig(int workers, base::Duration workTimeout = 10s) {
  Config config;
  config.Name = "test";
  config.WorkerCount = workers;
  config.WorkTimeout = workTimeout;
  config.IdlePollInterval = 1ms;
  return config;
}

// Hands out items with IDs 1, 2, 3, ... and nothing after `limit` items.
WorkGeneratorFunc Generator(uint64_t limit = UINT64_MAX) {
  // The counter is shared by every copy of the returned function and is atomic, so workers calling
  // one generator at once still get distinct IDs.
  auto next = std::make_shared<std::atomic<uint64_t>>(0);
  return [next, limit]() -> std::optional<WorkItem> {
    const uint64_t id = ++*next;
    // With limit 3, calls return items 1, 2 and 3 and then nullopt from then on, because the
    // counter keeps rising past the limit.
    if (id > limit) return std::nullopt;
    return WorkItem{.SolSeed = std::vector<uint8_t>(240), .WorkID = id};
  };
}

// A worker function that finds a solution for the items `found` picks, or for none.
WorkerFunc FoundWhen(std::function<bool(const WorkItem&)> found) {
  return [found](const base::ContextPtr&, const WorkItem& item) -> std::optional<WorkResult> {
    WorkResult result;
    // An empty `found` means nothing is ever found; the `found &&` test keeps an empty
    // std::function from being called.
    result.Found = found && found(item);
    return result;
  };
}

// Collects the results handed to the solution callback.
class Solutions {
 public:
  SolutionCallbackFunc Callback() {
    // Captures this, so a Solutions object must outlive any pool that may still run its callbacks.
    return [this](const WorkResult& result) {
      std::lock_guard lock(mu_);
      results_.push_back(result);
    };
  }
  // Returns a copy made under the lock, so callers can iterate while callbacks keep appending.
  std::vector<WorkResult> Results() const {
    std::lock_guard lock(mu_);
    return results_;
  }
  size_t Count() const { return Results().size(); }

 private:
  mutable std::mutex mu_;
  std::vector<WorkResult> results_;
};

// True once every worker, numbered 1 to `workers`, has logged that its generator ran dry; tests
// use this to mean that all items were consumed.
bool NoWorkLogged(const LogCapture& logs, int workers) {
  for (int id = 1; id <= workers; ++id) {
    const auto message = "Worker " + std::to_string(id) +
                         ": No work generator available, stopping continuous mining";
    if (!logs.Contains(message)) return false;
  }
  return true;
}

TEST(PoolTest, LifecycleAndItsErrors) {
  LogCapture logs;
  auto pool = NewPool(TestConfig(2));
  // Mining is refused before Start.
  auto refused = pool->StartContinuousMining(Generator(), FoundWhen({}), nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "worker pool not started");
  // Stop on a pool that was never started reports success.
  EXPECT_TRUE(pool->Stop().has_value());  // not started: nothing to do

  ASSERT_TRUE(pool->Start(base::Context::Background()).has_value());
  auto again = pool->Start(base::Context::Background());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(), "worker pool already started");

  ASSERT_TRUE(pool->StartContinuousMining(Generator(), FoundWhen({}), nullptr).has_value());
  EXPECT_TRUE(pool->IsContinuousMining());
  auto twice = pool->StartContinuousMining(Generator(), FoundWhen({}), nullptr);
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().Text(), "continuous mining already active");
  pool->StopContinuousMining();
  // A second stop does nothing, which the single log line checked below confirms.
  pool->StopContinuousMining();
  EXPECT_FALSE(pool->IsContinuousMining());
  ASSERT_TRUE(pool->Stop().has_value());

  // After Stop the pool refuses mining with the same error as a pool that was never started.
  auto after_stop = pool->StartContinuousMining(Generator(), FoundWhen({}), nullptr);
  ASSERT_FALSE(after_stop.has_value());
  EXPECT_EQ(after_stop.error().Text(), "worker pool not started");

  EXPECT_EQ(logs.WithMessage("Stopping continuous mining on pool 'test'").size(), 1u);
  for (const char* message :
       {"Starting worker pool 'test' with 2 workers", "Worker pool 'test' started with 2 workers",
        "Starting continuous asynchronous mining on pool 'test'",
        "Worker 1 started continuous mining", "Worker 2 started continuous mining",
        "Continuous mining started on 2 workers", "Worker 2 stopped continuous mining",
        "Stopping worker pool 'test'", "Worker pool 'test' stopped", "Worker 1 started",
        "Worker 1 stopped"}) {
    EXPECT_TRUE(logs.Contains(message)) << message;
  }
}

TEST(PoolTest, DefaultsAndWorkerIds) {
  // Without a config the pool takes its default name and one worker per usable CPU.
  auto default_pool = NewPool();
  EXPECT_EQ(default_pool->Status().pool_name, "mining_pool");
  EXPECT_EQ(default_pool->GetWorkerCount(), UsableCpuCount());

  Solutions solutions;  // outlives the pool, which waits for its callbacks
  // A worker count of 0 falls back to the usable CPU count.
  auto pool = NewPool(TestConfig(0));
  const int workers = pool->GetWorkerCount();
  ASSERT_EQ(workers, UsableCpuCount());
  ASSERT_TRUE(pool->Start(nullptr).has_value());
  ASSERT_TRUE(pool->StartContinuousMining(Generator(), FoundWhen([](auto&) { return true; }),
                                          solutions.Callback())
                  .has_value());
  std::set<int> ids;
  // Every item is found, so each worker's ID shows up in the results in time; `ids` keeps growing
  // across polls.
  ASSERT_TRUE(Eventually([&] {
    for (const auto& result : solutions.Results()) ids.insert(result.WorkerID);
    return static_cast<int>(ids.size()) == workers;
  }));
  // The set is ordered, so with size equal to `workers` a smallest ID of 1 and a largest of
  // `workers` mean the IDs are exactly 1 to `workers`.
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), workers);
}

TEST(PoolTest, ConcurrentStartsExactlyOneWins) {
  auto pool = NewPool(TestConfig(2));
  ASSERT_TRUE(pool->Start(nullptr).has_value());
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> ready{0}, successes{0};
    auto start = [&] {
      ++ready;
      // Spins until both threads have arrived, so the two starts race as closely as possible.
      while (ready.load() < 2) {
      }
      if (pool->StartContinuousMining(Generator(), FoundWhen({}), nullptr)) ++successes;
    };
    std::thread first(start), second(start);
    first.join();
    second.join();
    // Exactly one of the two concurrent starts may succeed in each round.
    EXPECT_EQ(successes.load(), 1) << "round " << round;
    // Stopping here lets the next round start from a pool that is not mining.
    pool->StopContinuousMining();
  }
}

TEST(PoolTest, ResultsCarryTheItemAndWorkerIdsAndReachTheCallback) {
  Solutions solutions;
  auto pool = NewPool(TestConfig(2));
  WorkerFunc worker = [](const base::ContextPtr&, const WorkItem& item) {
    std::this_thread::sleep_for(1ms);
    WorkResult result;
    // The pool replaces WorkID and WorkerID with its own values but keeps SolutionType, as the
    // checks below show.
    result.WorkID = 999;  // the pool's own values win
    result.WorkerID = 77;
    result.Found = item.WorkID % 2 == 0;
    result.SolutionType = "pool_share";
    return std::optional(result);
  };
  ASSERT_TRUE(pool->Start(nullptr).has_value());
  // Twenty items, and the even IDs are found, so 10 solutions and 20 completed items.
  ASSERT_TRUE(pool->StartContinuousMining(Generator(20), worker, solutions.Callback()));
  ASSERT_TRUE(
      Eventually([&] { return solutions.Count() == 10 && pool->Status().work_completed == 20; }));

  std::set<uint64_t> work_ids;
  for (const auto& result : solutions.Results()) {
    work_ids.insert(result.WorkID);
    EXPECT_TRUE(result.WorkerID == 1 || result.WorkerID == 2) << result.WorkerID;
    // The pool times the call, so Duration covers at least the worker's 1 ms sleep.
    EXPECT_GE(result.Duration, 1ms);
    EXPECT_EQ(result.SolutionType, "pool_share");
  }
  EXPECT_EQ(work_ids, (std::set<uint64_t>{2, 4, 6, 8, 10, 12, 14, 16, 18, 20}));
  const auto status = pool->Status();
  EXPECT_EQ(status.work_completed, 20u);
  EXPECT_EQ(status.solutions_found, 10u);
}

TEST(PoolTest, ThrowingWorkerFunctionIsLoggedNotCountedAndTheWorkerCarriesOn) {
  LogCapture logs;
  auto pool = NewPool(TestConfig(1));
  WorkerFunc worker = [](const base::ContextPtr&,
                         const WorkItem& item) -> std::optional<WorkResult> {
    // Items 1 to 3 throw a std::runtime_error and item 4 throws an int; items 5 to 10 succeed, so
    // 6 of the 10 count as completed.
    if (item.WorkID <= 3) throw std::runtime_error("boom");
    if (item.WorkID == 4) throw 42;
    return WorkResult{};
  };
  ASSERT_TRUE(pool->Start(nullptr).has_value());
  ASSERT_TRUE(pool->StartContinuousMining(Generator(10), worker, nullptr));
  // Waiting for the generator to run dry means every throwing item has been handled.
  ASSERT_TRUE(Eventually([&] { return NoWorkLogged(logs, 1); }));

  EXPECT_EQ(pool->Status().work_completed, 6u);
  const auto boom = logs.WithMessage("Worker 1 panic during work execution: boom");
  ASSERT_EQ(boom.size(), 3u);
  EXPECT_EQ(boom[0]["level"], "error");
  // An exception that is not a std::exception is logged as "unknown exception".
  EXPECT_EQ(logs.WithMessage("Worker 1 panic during work execution: unknown exception").size(), 1u);
}

TEST(PoolTest, WithoutAWorkerFunctionEveryItemCountsAsFailed) {
  LogCapture logs;
  Solutions solutions;
  auto pool = NewPool(TestConfig(1));
  ASSERT_TRUE(pool->Start(nullptr).has_value());
  // With no worker function, each item counts as completed but never found, and the callback is
  // never called.
  ASSERT_TRUE(pool->StartContinuousMining(Generator(3), nullptr, solutions.Callback()));
  ASSERT_TRUE(Eventually([&] { return NoWorkLogged(logs, 1); }));
  const auto status = pool->Status();
  EXPECT_EQ(status.work_completed, 3u);
  EXPECT_EQ(status.solutions_found, 0u);
  // Running out of items ends only the worker's loop; the pool still reports continuous mining.
  EXPECT_TRUE(status.continuous_mining);  // only the worker stopped
  EXPECT_EQ(solutions.Count(), 0u);
}

TEST(PoolTest, ProgressLineOncePerThousandItems) {
  LogCapture logs;
  auto pool = NewPool(TestConfig(2));
  ASSERT_TRUE(pool->Start(nullptr).has_value());
  // 1999 items reach the 1000 mark once and never the 2000 mark, so exactly one progress line is
  // logged.
  ASSERT_TRUE(pool->StartContinuousMining(Generator(1999), FoundWhen({}), nullptr));
  ASSERT_TRUE(Eventually([&] { return NoWorkLogged(logs, 2); }));
  int progress_lines = 0;
  for (const auto& message : logs.Messages()) {
    progress_lines += message.find("mining attempts completed") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(progress_lines, 1);
  const auto line =
      logs.WithMessage("Worker pool test: 1000 mining attempts completed, 0 solutions found");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0]["level"], "debug");
}

TEST(PoolTest, ItemDeadlineEndsTheWorkerFunction) {
  Solutions solutions;
  auto pool = NewPool(TestConfig(1, 30ms));
  // The worker waits up to 10 s on its context, so only the 30 ms item timeout can end it early;
  // Err then reports DeadlineExceeded.
  WorkerFunc worker = [](const base::ContextPtr& ctx, const WorkItem&) {
    ctx->WaitFor(10s);
    WorkResult result;
    result.Found = true;
    result.Error = ctx->Err();
    return std::optional(result);
  };
  ASSERT_TRUE(pool->Start(nullptr).has_value());
  ASSERT_TRUE(pool->StartContinuousMining(Generator(1), worker, solutions.Callback()));
  ASSERT_TRUE(Eventually([&] { return solutions.Count() == 1; }));
  const auto result = solutions.Results()[0];
  ASSERT_TRUE(result.Error.has_value());
  EXPECT_TRUE(result.Error->Is(base::ErrorKind::DeadlineExceeded));
  EXPECT_GE(result.Duration, 30ms);
  // A duration of at least 30 ms and under 5 s shows that the deadline ended the wait, not the 10
  // s limit.
  EXPECT_LT(result.Duration, 5s);
}

TEST(PoolTest, StopAbandonsTheRunningItemAndWaitsForIt) {
  LogCapture logs;
  // A one-hour item timeout leaves Stop as the only thing that can end the item.
  auto pool = NewPool(TestConfig(1, 1h));
  std::atomic<bool> started{false}, finished{false};
  std::optional<base::Error> seen;
  WorkerFunc worker = [&](const base::ContextPtr& ctx, const WorkItem&) {
    started = true;
    ctx->Done();
    seen = ctx->Err();
    std::this_thread::sleep_for(20ms);  // a solver that takes a moment to exit
    finished = true;
    return std::optional<WorkResult>();
  };
  ASSERT_TRUE(pool->Start(nullptr).has_value());
  ASSERT_TRUE(pool->StartContinuousMining(Generator(), worker, nullptr));
  ASSERT_TRUE(Eventually([&] { return started.load(); }));
  ASSERT_TRUE(pool->Stop().has_value());
  // Stop returned only after the worker finished its 20 ms sleep, so Stop waits for the running
  // item.
  EXPECT_TRUE(finished.load());
  ASSERT_TRUE(seen.has_value());
  // The item's context reports Canceled, not DeadlineExceeded, so Stop ended it.
  EXPECT_TRUE(seen->Is(base::ErrorKind::Canceled));
  EXPECT_TRUE(logs.Contains("Worker 1 stopped"));
  EXPECT_EQ(pool->Status().busy_workers, 0);
}

// A stop that must not lose what a worker holds: the item that ends with a
// solution as the stop comes reaches its callback, and StopBy returns once
// that callback has, or at its deadline with the callback still running.
TEST(PoolTest, StopByWaitsForTheSolutionInHandUntilItsDeadline) {
  // The callback waits on `release` for up to 10 s, standing in for a slow callback until
  // do_release cancels it.
  auto [release, do_release] = base::Context::WithCancel(base::Context::Background());
  std::atomic<bool> started{false};
  std::atomic<int> kept{0};
  WorkerFunc reportsAsStopped = [&](const base::ContextPtr& ctx, const WorkItem&) {
    started = true;
    // The worker returns a solution once its context ends, so the solution arrives while the stop
    // is in progress.
    ctx->Done();
    WorkResult result;
    result.Found = true;
    return std::optional<WorkResult>(result);
  };
  SolutionCallbackFunc keep = [&, release = release](const WorkResult&) {
    release->WaitFor(10s);
    ++kept;
  };
  auto pool = NewPool(TestConfig(1, 1h));
  ASSERT_TRUE(pool->Start(nullptr).has_value());
  ASSERT_TRUE(pool->StartContinuousMining(Generator(1), reportsAsStopped, keep));
  ASSERT_TRUE(Eventually([&] { return started.load(); }));

  // The callback is still blocked, so StopBy gives up at its 50 ms deadline and reports false.
  EXPECT_FALSE(pool->StopBy(base::Clock::now() + 50ms));
  EXPECT_EQ(kept.load(), 0);
  do_release();
  // Once released, the callback finishes and StopBy reports true before its 10 s deadline.
  EXPECT_TRUE(pool->StopBy(base::Clock::now() + 10s));
  EXPECT_EQ(kept.load(), 1);
  EXPECT_EQ(pool->Status().solutions_found, 1u);
  // Stop after StopBy still succeeds.
  ASSERT_TRUE(pool->Stop().has_value());
}

TEST(PoolTest, BusyWorkersStayBusyAfterStoppingUntilTheirItemsEnd) {
  auto pool = NewPool(TestConfig(2));
  auto [release, do_release] = base::Context::WithCancel(base::Context::Background());
  WorkerFunc worker = [release = release](const base::ContextPtr&, const WorkItem&) {
    release->WaitFor(10s);
    return std::optional<WorkResult>();
  };
  ASSERT_TRUE(pool->Start(nullptr).has_value());
  ASSERT_TRUE(pool->StartContinuousMining(Generator(), worker, nullptr));
  // Both workers are now blocked inside the worker function.
  ASSERT_TRUE(Eventually([&] { return pool->Status().busy_workers == 2; }));

  // StopContinuousMining does not wait for running items: mining reads as off at once, but both
  // workers stay busy.
  pool->StopContinuousMining();
  auto status = pool->Status();
  EXPECT_FALSE(status.continuous_mining);
  EXPECT_EQ(status.busy_workers, 2);
  EXPECT_EQ(status.available_workers, 0);

  do_release();
  ASSERT_TRUE(Eventually([&] { return pool->Status().busy_workers == 0; }));
  status = pool->Status();
  EXPECT_EQ(status.available_workers, 2);
  // Each worker completed the one item it held, and no new item was handed out after the stop.
  EXPECT_EQ(status.work_completed, 2u);
}

TEST(PoolTest, SlowCallbacksNeverHoldTheWorkerBack) {
  auto [release, do_release] = base::Context::WithCancel(base::Context::Background());
  std::atomic<int> callbacks_done{0};
  // `found` is read inside the scope, before the pool is destroyed.
  uint64_t found = 0;
  {
    auto pool = NewPool(TestConfig(1));
    SolutionCallbackFunc slow = [&, release = release](const WorkResult&) {
      release->WaitFor(10s);
      ++callbacks_done;
    };
    ASSERT_TRUE(pool->Start(nullptr).has_value());
    ASSERT_TRUE(
        pool->StartContinuousMining(Generator(50), FoundWhen([](auto&) { return true; }), slow));
    // All 50 solutions are counted while every callback is still blocked, so the worker never
    // waits for a callback.
    ASSERT_TRUE(Eventually([&] { return pool->Status().solutions_found == 50; }));
    EXPECT_EQ(callbacks_done.load(), 0);
    found = pool->Status().solutions_found;
    do_release();
  }  // the pool waits for its callbacks as it goes
  // Leaving the scope destroyed the pool, which waited for all of its blocked callbacks.
  EXPECT_EQ(static_cast<uint64_t>(callbacks_done.load()), found);
}

TEST(PoolTest, EachStartCountsAndNumbersAfresh) {
  LogCapture logs;
  Solutions solutions;
  auto pool = NewPool(TestConfig(1));
  auto all_found = FoundWhen([](auto&) { return true; });
  ASSERT_TRUE(pool->Start(nullptr).has_value());
  for (int round = 0; round < 2; ++round) {
    // A fresh Generator(5) each round numbers its items 1 to 5 again, and a work_completed of 5
    // each round shows the counters reset on every start.
    ASSERT_TRUE(pool->StartContinuousMining(Generator(5), all_found, solutions.Callback()));
    ASSERT_TRUE(Eventually([&] { return solutions.Count() == 5u * (round + 1); }));
    ASSERT_TRUE(Eventually([&] {
      return logs.WithMessage("Worker 1: No work generator available, stopping continuous mining")
                 .size() == static_cast<size_t>(round + 1);
    }));
    EXPECT_EQ(pool->Status().work_completed, 5u);
    pool->StopContinuousMining();
    EXPECT_TRUE(logs.Contains("Continuous mining stopped. Work completed: 5, solutions found: 5"));
  }
  std::multiset<uint64_t> ids;
  for (const auto& result : solutions.Results()) ids.insert(result.WorkID);
  EXPECT_EQ(ids, (std::multiset<uint64_t>{1, 1, 2, 2, 3, 3, 4, 4, 5, 5}));
}

size_t ThreadsOfThisProcess() {
  // On Linux each entry under /proc/self/task is one thread of this process.
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<size_t>(std::distance(begin(tasks), end(tasks)));
}

// A user no account names, so no other process counts against its limit
// ("nobody" runs the traced service tests).
constexpr uid_t kUserWithoutProcesses = 2'000'000'000;

// Runs in a child process of its own: as a user with no other processes and
// a limit of a few, the system refuses the pool most of its threads.
[[noreturn]] void StartPoolUnderThreadLimit() {
  // As root, the process takes on the unused user; the group is set first because after setuid it
  // could no longer be changed. Exit codes 2 to 5 mark which step failed, while the death test
  // expects 0.
  if (geteuid() == 0 &&
      (setgid(kUserWithoutProcesses) != 0 || setuid(kUserWithoutProcesses) != 0)) {
    _exit(2);
  }
  // RLIMIT_NPROC counts this user's threads, so a limit of 8 refuses most of the 64 workers.
  const rlimit limit{8, 8};
  if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(3);
  // A thread of our own first: a runtime that starts a helper thread with
  // the first one (ThreadSanitizer does) has it running before the count.
  std::thread([] {}).join();
  const size_t before = ThreadsOfThisProcess();
  Pool pool(TestConfig(64));
  auto started = pool.Start(nullptr);
  // A start that succeeds despite the limit fails the test with exit code 4.
  if (started) _exit(4);
  // A thread count equal to the one taken before the start shows that the pool ended every worker
  // it had started.
  if (ThreadsOfThisProcess() != before || pool.Status().busy_workers != 0) _exit(5);
  std::fprintf(stderr, "start refused: %s\n", started.error().Text().c_str());
  _exit(0);
}

// A worker count beyond what the system allows fails the start with the
// cause, and ends the workers it did start, instead of ending the process.
TEST(PoolStartDeathTest, RefusedThreadsFailTheStartAndLeaveNoWorkerRunning) {
  // The threadsafe style runs the death test by executing the test binary again, not by forking
  // this process with its threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The error names the worker index that failed and the system's text for the refused thread.
  EXPECT_EXIT(StartPoolUnderThreadLimit(), ::testing::ExitedWithCode(0),
              "start refused: cannot start worker [0-9]+ of 64: Resource temporarily unavailable");
}

}  // namespace
}  // namespace korvane::workerpool
