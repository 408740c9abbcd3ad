#include "app/miner_task.hpp"

#include <signal.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/logger.hpp"
#include "support/log_capture.hpp"

namespace korvane::app {
namespace {

struct Root {
  base::ContextPtr ctx;
  base::CancelFunc cancel;
};

Root NewRoot() {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  return {ctx, cancel};
}

// The run's own stop, reported from inside the cancel call itself: the miner
// task has finished its whole shutdown before the main flow could look at
// the outcome, which is the order that used to turn a SIGTERM into status 1.
TEST(MinerTaskTest, AStopRacingTheRunsOwnShutdownEndsWithStatusZero) {
  testing::LogCapture log;
  const Root root = NewRoot();
  MinerOutcome outcome;
  bool reported = true;
  auto onCancel = root.ctx->OnCancel([&] { reported = outcome.ReportFailure(*root.ctx->Err()); });
  base::Channel<int> signals(1);
  signals.Put(SIGTERM);

  EXPECT_EQ(WaitForEnd(root.ctx, root.cancel, signals, outcome, [] {}), 0);
  EXPECT_FALSE(reported);
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Received shutdown signal, stopping miner...",
                                                       "Miner stopped"}));
}

// The solutions in hand are kept after the run is cancelled (no new solver
// run starts meanwhile) and before the process is told it may end.
TEST(MinerTaskTest, SolutionsInHandAreKeptAfterTheCancelAndBeforeTheEnd) {
  testing::LogCapture log;
  const Root root = NewRoot();
  MinerOutcome outcome;
  base::Channel<int> signals(1);
  signals.Put(SIGINT);
  std::optional<bool> cancelledWhenKept;
  size_t recordsWhenKept = 0;

  EXPECT_EQ(WaitForEnd(root.ctx, root.cancel, signals, outcome,
                       [&] {
                         cancelledWhenKept = root.ctx->IsDone();
                         recordsWhenKept = log.Messages().size();
                       }),
            0);
  EXPECT_EQ(cancelledWhenKept, true);
  EXPECT_EQ(recordsWhenKept, 1u);
  EXPECT_EQ(log.Messages().back(), "Miner stopped");
}

// The miner task is released by the same cancellation as the main flow and
// logs its own shutdown while the process ends; "Miner stopped" stays last.
TEST(MinerTaskTest, TheVerdictIsTheLastRecordWhateverTheMinerTaskLogsAfterIt) {
  testing::LogCapture log;
  const Root root = NewRoot();
  MinerOutcome outcome;
  base::Channel<int> signals(1);
  signals.Put(SIGTERM);
  std::atomic<bool> verdictWritten = false;
  std::atomic<bool> taskDone = false;
  StartMinerTask(
      [&](const base::ContextPtr& ctx) {
        ctx->Done();
        while (!verdictWritten) base::log::Info("Worker pool 'mining_pool' stopped");
        base::log::Info("Pool client manager stopped");
        taskDone = true;
        return base::Status{};
      },
      root.ctx, root.cancel, outcome);

  EXPECT_EQ(WaitForEnd(root.ctx, root.cancel, signals, outcome, [] {}), 0);
  verdictWritten = true;
  while (!taskDone) std::this_thread::yield();

  const auto messages = log.Messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.back(), "Miner stopped");
}

TEST(MinerTaskTest, ARunThatFailsOnItsOwnEndsWithStatusOne) {
  testing::LogCapture log;
  const Root root = NewRoot();
  MinerOutcome outcome;
  base::Channel<int> signals(1);
  StartMinerTask([](const base::ContextPtr&) { return base::Fail("no initial node assignment"); },
                 root.ctx, root.cancel, outcome);

  EXPECT_EQ(WaitForEnd(root.ctx, root.cancel, signals, outcome, [] {}), 1);
  EXPECT_EQ(log.Messages(),
            (std::vector<std::string>{"Miner error: no initial node assignment", "Miner failed, stopping...",
                                      "Miner exited with error: no initial node assignment"}));
}

// A failure recorded before the signal was taken is still a failure: the
// run ended on its own, not because of the stop.
TEST(MinerTaskTest, AFailureBeforeTheSignalStillEndsWithStatusOne) {
  testing::LogCapture log;
  const Root root = NewRoot();
  MinerOutcome outcome;
  ASSERT_TRUE(outcome.ReportFailure(base::Error("failed to start worker pool: no threads")));
  base::Channel<int> signals(1);
  signals.Put(SIGTERM);

  EXPECT_EQ(WaitForEnd(root.ctx, root.cancel, signals, outcome, [] {}), 1);
  EXPECT_TRUE(log.Contains("Miner exited with error: failed to start worker pool: no threads"));
}

}  // namespace
}  // namespace korvane::app
