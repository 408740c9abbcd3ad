// The "cuda" target end to end: the pool serves korvane-solver-opencl as the
// miner's GPU solver, and a pool share it finds on the device (here the CPU
// OpenCL runtime, kept open by the solver's device host) travels to the pool
// and is credited.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "e2e/end_to_end_test.hpp"
#include "support/device_hosts.hpp"
#include "support/vectors.hpp"

namespace korvane::e2e {
namespace {

TEST_F(EndToEndTest, PoolShareFoundByTheOpenclSolverOnTheCudaTarget) {
  const std::string solution_hex = testing::VectorSolutionOfTier("pool_share")["solution_hex"];
  // A cache of the test's own: the solver refuses one that another user owns
  // (the build tree's, for a miner not run by whoever built it, or for the
  // solver user of a miner run by root).
  const std::string cache = (SolverScratch() / "opencl-cache").string();
  // The first run builds the kernel from source into that cache, which
  // takes the CPU runtime ten seconds on a quiet machine with sanitizers;
  // two minutes were not enough on one busy with other tests that build
  // kernels. The worker and the test wait longer for it than elsewhere.
  constexpr auto kBuildLimit = std::chrono::minutes(4);
  nlohmann::json timings = ShortTimings();
  timings["work_timeout"] = std::chrono::milliseconds(kBuildLimit).count();
  StartPool(KORVANE_REPLAY_SOLVER_PROGRAM,
            {"--credentials-from-seed", solution_hex.substr(0, 2 * 240), "--solver",
             std::string("vesk2-solver-cuda=") + KORVANE_PINNED_SEED_SOLVER_PROGRAM},
            timings);
  StartMiner({"--optimize-for", "cuda"},
             {{"KORVANE_OPENCL_DEVICE_TYPE", "all"},
              {"KORVANE_OPENCL_CACHE_DIR", cache},
              {"KORVANE_PINNED_MARKER", (SolverScratch() / "pinned").string()}});

  Await(pool_log_, {.description = "the cuda solver served",
                    .accepts = [](const Record& record) {
                      return record["msg"] == "Solver file served" &&
                             record["file"] == "vesk2-solver-cuda";
                    }});
  const size_t found =
      Await(miner_log_, MessageIs("💎 Pool share found (0^2.5)! Submitting to pool..."), 0, kBuildLimit);
  Await(miner_log_, MessageIs("🎯 Pool share accepted - credited to your account"), found);
  const auto judged = pool_log_.Matching(MessageIs("Solution judged"));
  ASSERT_EQ(judged.size(), 1u);
  EXPECT_EQ(judged[0]["verdict"], "share_credited");
  EXPECT_EQ(judged[0]["solution_hex"], solution_hex);

  // The runs went through the device host the first of them started.
  EXPECT_EQ(testing::DeviceHostsOf(cache).size(), 1u);
  SignalMiner(SIGTERM);
  EXPECT_EQ(AwaitMinerExit().exit_code, 0);
  // In the solver's private namespaces the host ends with the miner;
  // without them it stays for its idle time.
  const auto sandbox = miner_log_.Matching(MessageStartsWith("Solver sandbox: "));
  if (!sandbox.empty() && sandbox[0].value("namespaces", false)) {
    EXPECT_TRUE(Eventually([&] { return testing::DeviceHostsOf(cache).empty(); }));
  }
  for (pid_t host : testing::DeviceHostsOf(cache)) ::kill(host, SIGKILL);
}

}  // namespace
}  // namespace korvane::e2e
