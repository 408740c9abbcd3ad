// The runs' nest made again when its holder has ended: first with a stand-in
// holder and start function, to show when a nest is made and when the runs
// go without one; then with the real nest, its holder killed between two
// runs of a solver.
#include "solver/solver_nest.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/pidfd.hpp"
#include "sandbox/nest.hpp"
#include "solver/solver.hpp"
#include "solver/solver_sandbox.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace korvane::solver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LogCapture;

constexpr const char* kEndedWarning = "⚠️ Solver sandbox: private namespaces ended - making them again";
constexpr const char* kRefusedWarning =
    "⚠️ Solver sandbox: private namespaces refused - the solver sees the host's files, network and "
    "processes through Landlock and seccomp alone";

// Kills `pid`, a child of this process, and waits until it has ended.
void KillAndAwaitEnd(pid_t pid) {
  const int pidfd = ::pidfd_open(pid, 0);
  ASSERT_GE(pidfd, 0);
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(testing::Eventually([&] {
    pollfd entry{pidfd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
  }));
  ::close(pidfd);
}

// A start function whose holders are sleeping children, and which fails
// while `refuse` is set.
class StandInNestTest : public ::testing::Test {
 protected:
  SolverNest::StartFunction Starter() {
    return [this](const sandbox::SandboxPolicy&) -> base::Result<std::unique_ptr<base::ChildProcess>> {
      ++starts_;
      if (refuse_) return base::Fail("unshare: Operation not permitted");
      return base::ChildProcess::Start({.program = "/bin/sleep", .args = {"600"}});
    };
  }

  std::shared_ptr<SolverNest> Start(base::Duration retryInterval = 1h) {
    return SolverNest::Start(sandbox::SandboxPolicy{}, retryInterval, Starter());
  }

  LogCapture logs_;
  std::atomic<int> starts_ = 0;
  std::atomic<bool> refuse_ = false;
};

TEST_F(StandInNestTest, NamespacesRefusedAtStartGiveNoNest) {
  refuse_ = true;
  EXPECT_EQ(Start(), nullptr);
  EXPECT_EQ(starts_, 1);
  const auto warnings = logs_.WithMessage(kRefusedWarning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["error"], "unshare: Operation not permitted");
}

TEST_F(StandInNestTest, AHolderThatEndedIsReplacedOnceForAllTheRunsThatAsk) {
  const auto nest = Start();
  ASSERT_NE(nest, nullptr);
  const auto first = nest->ForRun();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(nest->ForRun()->holder, first->holder);
  EXPECT_EQ(starts_, 1);
  EXPECT_TRUE(logs_.WithMessage(kEndedWarning).empty());

  KillAndAwaitEnd(first->holder);
  std::vector<std::optional<NestPlace>> places(8);
  std::vector<std::thread> runs;
  for (auto& place : places) runs.emplace_back([&] { place = nest->ForRun(); });
  for (auto& run : runs) run.join();
  EXPECT_EQ(starts_, 2);
  for (const auto& place : places) {
    ASSERT_TRUE(place.has_value());
    EXPECT_NE(place->holder, first->holder);
    EXPECT_EQ(place->holder, places[0]->holder);
  }
  const auto warnings = logs_.WithMessage(kEndedWarning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["level"], "warning");
  EXPECT_EQ(warnings[0]["holder"], "killed by signal 9 (SIGKILL)");
  EXPECT_TRUE(logs_.WithMessage(kRefusedWarning).empty());
}

// A nest that cannot be made again leaves the runs without one, and is
// tried again only once the retry interval has passed.
TEST_F(StandInNestTest, ANestThatCannotBeMadeAgainIsTriedAgainAfterTheInterval) {
  struct Case {
    const char* name;
    base::Duration retryInterval;
    bool triedAgain;
  };
  for (const Case& c : {Case{"within the interval", 1h, false}, Case{"after it", 0s, true}}) {
    SCOPED_TRACE(c.name);
    starts_ = 0;
    refuse_ = false;
    const auto nest = Start(c.retryInterval);
    ASSERT_NE(nest, nullptr);
    refuse_ = true;
    KillAndAwaitEnd(nest->ForRun()->holder);
    EXPECT_FALSE(nest->ForRun().has_value());
    EXPECT_EQ(starts_, 2);
    EXPECT_FALSE(nest->ForRun().has_value());
    EXPECT_EQ(starts_, c.triedAgain ? 3 : 2);
    refuse_ = false;
    EXPECT_EQ(nest->ForRun().has_value(), c.triedAgain);
  }
  EXPECT_EQ(logs_.WithMessage(kEndedWarning).size(), 2u);
  EXPECT_EQ(logs_.WithMessage(kRefusedWarning).size(), 3u);
}

std::string Link(const std::string& path) { return fs::read_symlink(path).string(); }

// The solver's sandbox as the miner sets it up, and a solver that reports
// the PID namespace it runs in and the one it was told.
class RealNestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const sandbox::SandboxLayers layers = sandbox::ProbeSandboxLayers();
    if (layers.landlockAbi == 0 || !layers.seccomp) GTEST_SKIP() << "kernel lacks a sandbox layer";
    const fs::path solver = dir_.WriteFile(
        "solver/report", "#!/bin/sh\nreadlink /proc/self/ns/pid >&2\necho \"$KORVANE_SOLVER_NEST\" >&2\nexit 1\n",
        fs::perms::owner_all);
    base::DeploymentSettings settings = base::DefaultDeploymentSettings();
    settings.layer1_secret = std::string(128, 'k');
    sandbox_ = SetUpSolverSandbox(settings, {.minerFolder = dir_.Path().string(),
                                             .solverPath = solver.string(),
                                             .optimizeFor = "avx2",
                                             .environment = {{"HOME", dir_.Path().string()}},
                                             .layers = layers});
    ASSERT_TRUE(sandbox_ && sandbox_->nest) << "no private namespaces";
    config_ = DefaultSolverConfig(solver.string());
    config_.Sandbox = sandbox_->policy;
    config_.Nest = sandbox_->nest;
    config_.Environment = sandbox_->environment;
    solver_ = NewSolver(std::make_shared<const SolverConfig>(config_));
  }

  struct Report {
    std::string inside;  // the run's PID namespace
    std::string told;    // KORVANE_SOLVER_NEST
  };

  Report Run() { return RunWith(*solver_); }

  Report RunWith(const Solver& solver) {
    auto result = solver.Solve(base::Context::Background(), base::Bytes(SolSeedSize, 1));
    EXPECT_TRUE(result.has_value()) << result.error().Text();
    if (!result) return {};
    EXPECT_EQ(result->ExitCode, 1) << result->Metrics;
    Report report;
    std::istringstream(result->Metrics) >> report.inside >> report.told;
    return report;
  }

  testing::TempDir dir_;
  std::optional<SolverSandbox> sandbox_;
  SolverConfig config_;
  std::shared_ptr<Solver> solver_;
};

TEST_F(RealNestTest, ARunAfterTheHolderWasKilledStartsInAFreshNestAndIsToldIt) {
  LogCapture logs;
  const std::string host = Link("/proc/self/ns/pid");
  const Report first = Run();
  EXPECT_NE(first.inside, host);
  EXPECT_EQ(first.told, first.inside);

  // The kernel hands a freed namespace's name to the next one, so the new
  // nest is known by its holder, and a run is told the name of the nest it
  // is in.
  const pid_t firstHolder = sandbox_->nest->ForRun()->holder;
  KillAndAwaitEnd(firstHolder);
  const Report second = Run();
  const std::optional<NestPlace> fresh = sandbox_->nest->ForRun();
  ASSERT_TRUE(fresh.has_value());
  EXPECT_NE(fresh->holder, firstHolder);
  EXPECT_NE(second.inside, host);
  EXPECT_EQ(second.told, second.inside);
  EXPECT_EQ(Run().inside, second.inside);
  EXPECT_EQ(logs.WithMessage(kEndedWarning).size(), 1u);
}

// A start prepared in a nest whose holder then ended is not used: the run
// starts in the new nest, and the runs after it from starts prepared there.
TEST_F(RealNestTest, AStartPreparedInANestThatEndedIsNotUsed) {
  SolverConfig config = config_;
  config.PrepareNextStart = true;
  const Solver preparing(std::make_shared<const SolverConfig>(config));
  // A thread of its own, whose end takes the last prepared start along.
  std::thread([&] {
    const Report first = RunWith(preparing);
    EXPECT_EQ(first.told, first.inside);
    const pid_t firstHolder = sandbox_->nest->ForRun()->holder;
    KillAndAwaitEnd(firstHolder);
    const Report second = RunWith(preparing);
    const std::optional<NestPlace> fresh = sandbox_->nest->ForRun();
    ASSERT_TRUE(fresh.has_value());
    EXPECT_NE(fresh->holder, firstHolder);
    EXPECT_EQ(second.inside, Link(fmt::format("/proc/{}/ns/pid_for_children", fresh->holder)));
    EXPECT_EQ(second.told, second.inside);
    EXPECT_EQ(RunWith(preparing).inside, second.inside);
  }).join();
}

}  // namespace
}  // namespace korvane::solver
