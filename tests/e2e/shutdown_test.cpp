// Ending the miner from outside, and starting it without a usable solver.
#include <gtest/gtest.h>
#include <signal.h>

#include "e2e/end_to_end_test.hpp"
#include "e2e/processes.hpp"

namespace korvane::e2e {
namespace {

// Runs the miner against a pool process and checks two endings: a SIGTERM during real mining, and
// a debug start whose configured solver path does not exist. Each Await is handed the index the
// previous one returned, so the test checks the order of the log lines as well as their presence.
// Solver processes are found by the directory they run from, which lets the first test see that
// none outlive the miner. The second test also checks that a failing solver makes the worker warn
// once and keep taking work rather than stop mining.
TEST_F(EndToEndTest, SigtermWhileMiningStopsCleanlyAndLeavesNoSolverBehind) {
  StartPool(KORVANE_SOLVER_PROGRAM);
  StartMiner();
  Await(miner_log_, MessageIs("Continuous mining started on 1 workers"));
  // The solver is downloaded and started after the mining message, so its process is polled for
  // rather than expected at once.
  ASSERT_TRUE(Eventually([&] { return !ProcessesRunningFrom(SolverDir()).empty(); }))
      << "the downloaded solver never ran";
  EXPECT_TRUE(std::filesystem::exists(SolverDir() / "vesk2-solver-avx2"));
  EXPECT_TRUE(std::filesystem::exists(MinerDir() / "miner_sk"));

  SignalMiner(SIGTERM);
  EXPECT_EQ(AwaitMinerExit().exit_code, 0);
  // The inner Await finds the shutdown message, and the outer one requires "Miner stopped" after
  // it.
  Await(miner_log_, MessageIs("Miner stopped"),
        Await(miner_log_, MessageIs("Received shutdown signal, stopping miner...")));
  EXPECT_TRUE(Eventually([&] { return ProcessesRunningFrom(SolverDir()).empty(); }))
      << "a solver outlived the miner";
}

TEST_F(EndToEndTest, MissingSolverInDebugModeIsAWarningAndMiningGoesOn) {
  StartPool(KORVANE_REPLAY_SOLVER_PROGRAM);
  const std::string missing = (dir_ / "no-such-solver").string();
  // An explicit path together with --debug makes the miner use that path instead of downloading a
  // solver.
  StartMiner({"--debug", "--external-solver-path", missing});

  const size_t chosen =
      Await(miner_log_, MessageIs("Using configured EXTERNAL_SOLVER_PATH (DEBUG mode)"));
  EXPECT_EQ(miner_log_.Records()[chosen]["solver_path"], missing);
  const size_t warned = Await(
      miner_log_, MessageIs("External solver validation failed, will continue with mock jobs"),
      chosen);
  const Record warning = miner_log_.Records()[warned];
  EXPECT_EQ(warning["level"], "warning");
  EXPECT_NE(warning["error"].get<std::string>().find(missing), std::string::npos) << warning;
  const size_t noted = Await(
      miner_log_,
      MessageIs("Note: For real mining, ensure the solver binary is available at the configured path"),
      warned);
  const size_t started = Await(miner_log_, MessageIs("Continuous mining started on 1 workers"), noted);
  // Every run fails at its start: the worker says so once and backs off.
  const size_t backing_off = Await(
      miner_log_, MessageStartsWith("⚠️ Worker 1: solver failed right after starting"), started);
  const std::string failure = miner_log_.Records()[backing_off]["failure"];
  EXPECT_NE(failure.find("failed to start solver"), std::string::npos) << failure;
  EXPECT_NE(failure.find(missing), std::string::npos) << failure;
  // It keeps taking work items, and monitoring passes go on with mining
  // switched on.
  const size_t status = Await(miner_log_,
                              {"Mining status after two work items",
                               [](const Record& record) {
                                 // Two completed work items after the warning show that the worker
                                 // keeps going even though each run fails.
                                 return record["msg"] == "Mining status" &&
                                        record["work_completed"].get<int64_t>() >= 2;
                               }},
                              backing_off);
  EXPECT_EQ(miner_log_.Records()[status]["continuous_mining"], true);
  // There is only one warning for all of those failures, so repeats are not logged.
  EXPECT_EQ(miner_log_.Matching(MessageStartsWith("⚠️ Worker 1: solver failed right after")).size(),
            1u);

  SignalMiner(SIGTERM);
  EXPECT_EQ(AwaitMinerExit().exit_code, 0);
  EXPECT_TRUE(miner_log_.Matching(MessageIs("Downloading latest solver binary")).empty());
  // Since nothing was downloaded, the solver directory was never created.
  EXPECT_FALSE(std::filesystem::exists(SolverDir()));
  Await(miner_log_, MessageIs("Miner stopped"), status);
}

}  // namespace
}  // namespace korvane::e2e
