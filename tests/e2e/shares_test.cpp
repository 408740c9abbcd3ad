// Solutions from the solver to the pool: a local share is only counted, a
// pool share travels encrypted to the pool, which decrypts exactly the
// solution the solver reported and credits it.
#include <gtest/gtest.h>
#include <signal.h>

#include "e2e/end_to_end_test.hpp"
#include "support/vectors.hpp"

namespace korvane::e2e {
namespace {

using testing::VectorSolutionOfTier;

TEST_F(EndToEndTest, LocalShareIsCountedAndNotSubmitted) {
  StartPool(KORVANE_REPLAY_SOLVER_PROGRAM);
  StartMiner({}, ReplayOnce("local_share"));

  const size_t found = Await(miner_log_, MessageIs("🎉 SOLUTION FOUND! Validating and submitting..."));
  EXPECT_EQ(miner_log_.Records()[found]["solution_length"], 1264);
  const size_t local = Await(
      miner_log_, MessageIs("⚡ Local share found (0^2) - not submitting to pool"), found);
  // A monitoring pass after it counts the solution; a submission would have
  // been sent by then.
  const size_t status = Await(miner_log_,
                              {.description = "a mining status with one solution",
                               .accepts =
                                   [](const Record& record) {
                                     return record["msg"] == "Mining status" &&
                                            record["solutions_found"] == 1;
                                   }},
                              local);
  SignalMiner(SIGTERM);
  EXPECT_EQ(AwaitMinerExit().exit_code, 0);
  Await(miner_log_, MessageIs("Miner stopped"), status);

  EXPECT_TRUE(pool_->State()["verdicts"].empty()) << pool_->State();
  EXPECT_TRUE(pool_log_.Matching(MessageIs("Solution judged")).empty());
  EXPECT_TRUE(miner_log_.Matching(MessageStartsWith("💎")).empty());
}

TEST_F(EndToEndTest, PoolShareReachesThePoolIntactAndIsCredited) {
  const nlohmann::json& share = VectorSolutionOfTier("pool_share");
  const std::string solution_hex = share["solution_hex"];
  // The pool hands out the epoch and credentials the recorded seed carries.
  StartPool(KORVANE_REPLAY_SOLVER_PROGRAM,
            {"--credentials-from-seed", solution_hex.substr(0, 2 * 240)});
  StartMiner({}, ReplayOnce("pool_share"));

  const size_t key = Await(miner_log_, MessageStartsWith("Miner public key: "));
  const std::string worker_pk =
      miner_log_.Records()[key]["msg"].get<std::string>().substr(std::string("Miner public key: ").size());
  const size_t found =
      Await(miner_log_, MessageIs("💎 Pool share found (0^2.5)! Submitting to pool..."), key);
  const size_t accepted = Await(
      miner_log_, MessageIs("🎯 Pool share accepted - credited to your account"), found);
  const Record credit = miner_log_.Records()[accepted];
  EXPECT_EQ(credit["type"], "pool_share");
  EXPECT_EQ(credit["worker"], "e2e-worker");
  EXPECT_EQ(credit["miner"], "e2e-miner");

  const auto judged = pool_log_.Matching(MessageIs("Solution judged"));
  ASSERT_EQ(judged.size(), 1u);
  EXPECT_EQ(judged[0]["verdict"], "share_credited");
  EXPECT_EQ(judged[0]["tier"], "pool_share");
  EXPECT_EQ(judged[0]["credentials_match"], true);
  EXPECT_EQ(judged[0]["solution_epoch"], 300);
  EXPECT_EQ(judged[0]["solution_hex"], solution_hex);
  EXPECT_EQ(judged[0]["worker_pk"], worker_pk);
  EXPECT_EQ(pool_->State()["verdicts"], (nlohmann::json{{"share_credited", 1}}));

  SignalMiner(SIGTERM);
  EXPECT_EQ(AwaitMinerExit().exit_code, 0);
}

}  // namespace
}  // namespace korvane::e2e
