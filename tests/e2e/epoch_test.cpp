// Epoch changes end the miner cleanly (status 0) so that its supervisor
// starts a fresh process: seen at check-in, or in a submission's refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "e2e/end_to_end_test.hpp"

namespace korvane::e2e {
namespace {

// The restart records from `from` on, in this order, then the clean end.
void ExpectCleanRestart(JsonLog& log, size_t from, int64_t oldEpoch, int64_t newEpoch) {
  const std::string change = fmt::format("🔄 Epoch changed: {} → {}", oldEpoch, newEpoch);
  const size_t restart =
      Await(log, MessageIs(change + " - restarting process for clean state"), from);
  const size_t received =
      Await(log, MessageIs("Received shutdown signal, stopping miner..."), restart);
  Await(log, MessageIs("Miner stopped"), received);
}

// A replayed pool share refused for its epoch: the miner notes the mismatch,
// forces a restart from `oldEpoch` to `newEpoch` and ends cleanly.
void ExpectRestartForRefusedShare(JsonLog& log, int64_t oldEpoch, int64_t newEpoch) {
  const size_t found = Await(log, MessageIs("💎 Pool share found (0^2.5)! Submitting to pool..."));
  const size_t mismatch =
      Await(log, MessageIs("🔄 Solution epoch mismatch detected - restart required"), found);
  const size_t forced = Await(
      log,
      MessageIs(fmt::format("🔄 Forcing restart due to epoch mismatch: {} → {}", oldEpoch, newEpoch)),
      mismatch);
  ExpectCleanRestart(log, forced, oldEpoch, newEpoch);
}

TEST_F(EndToEndTest, EpochChangeAtCheckInEndsTheProcessWithStatusZero) {
  StartPool(KORVANE_REPLAY_SOLVER_PROGRAM);
  StartMiner();
  const size_t mining = Await(miner_log_, MessageIs("Continuous mining started on 1 workers"));
  EXPECT_EQ(pool_->Control("advance-epoch")["epoch"], 301);

  EXPECT_EQ(AwaitMinerExit().exit_code, 0);
  // The pool manager's record, then the miner's own, then the restart.
  const size_t manager = Await(miner_log_, MessageIs("🔄 Epoch changed: 300 → 301"), mining);
  const size_t handler = Await(miner_log_, MessageIs("🔄 Epoch changed: 300 → 301"), manager + 1);
  ExpectCleanRestart(miner_log_, handler + 1, 300, 301);
  EXPECT_EQ(miner_log_.Matching(MessageStartsWith("🔄 Epoch changed:")).size(), 3u);
}

TEST_F(EndToEndTest, SubmissionRefusedForItsEpochForcesARestart) {
  // The replayed pool share was found for epoch 300; the pool is at 301.
  StartPool(KORVANE_REPLAY_SOLVER_PROGRAM, {"--epoch", "301"});
  StartMiner({}, ReplayOnce("pool_share"));

  EXPECT_EQ(AwaitMinerExit().exit_code, 0);
  ExpectRestartForRefusedShare(miner_log_, 300, 301);

  const auto judged = pool_log_.Matching(MessageIs("Solution judged"));
  ASSERT_EQ(judged.size(), 1u);
  EXPECT_EQ(judged[0]["verdict"], "epoch_mismatch");
  EXPECT_EQ(judged[0]["solution_epoch"], 300);
  EXPECT_EQ(judged[0]["epoch"], 301);
}

TEST_F(EndToEndTest, ARefusalNamingAnEpochOfAnyLengthForcesACleanRestart) {
  StartPool(KORVANE_REPLAY_SOLVER_PROGRAM);
  // A stale-epoch refusal whose solution epoch has 300,000 digits.
  pool_->Control("fault", nlohmann::json{{"service", "pool"},
                                         {"fault", "long-refusal"},
                                         {"path", "/api/mining/submit"}});
  StartMiner({}, ReplayOnce("pool_share"));

  EXPECT_EQ(AwaitMinerExit().exit_code, 0);
  // No epoch pair fits: the restart goes around the miner's own epoch, 300.
  ExpectRestartForRefusedShare(miner_log_, 299, 301);
  EXPECT_TRUE(pool_log_.Matching(MessageIs("Solution judged")).empty());

  // The refusal's text reaches the log cut short.
  std::ifstream log(dir_ / "logs" / "miner.log");
  size_t longest = 0;
  for (std::string line; std::getline(log, line);) longest = std::max(longest, line.size());
  EXPECT_LT(longest, 4096u);
}

}  // namespace
}  // namespace korvane::e2e
