// Continuous mining end to end on this machine: the pool, the seed generator
// and the worker function driving the real solver runner, which starts small
// script solvers.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "base/duration.hpp"
#include "crypto/blake3.hpp"
#include "crypto/hex.hpp"
#include "solver/solver.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/vectors.hpp"
#include "workerpool/mining.hpp"

namespace korvane::workerpool {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::TempDir;
using testing::TestVectors;

// Base58 of the bytes 0x01..0x30, 0x40..0x9f and 0xa0..0xcf.
constexpr const char* kSignerPK =
    "39NSSPzHrkShfgQ6nsujfruLawy1vo2d6nxyHCmQjnkneQBcFKAqV2kNVQC44KZGj";
constexpr const char* kSignerPOP =
    "P8nTqPqDd3DTzc5GTq363fYUETXFwXwTGWyGqRxUE96iaDm9zmKnJJBJ5bXtzrLe747ZvXnrUBveJqsEWfcUFQtbMJHGv9"
    "KF"
    "dQyP6rKgwTuDHZGmHh9hrfvgf2crnyTPQjG";
constexpr const char* kComputorPK =
    "6tktxCtE97xgAgmhzinHhyrXXihDzCK9THVxKwQjTSGBntkMep6pQQcga8YfZYpksg";

// The solver runner seen through the worker pool's interface, as the
// orchestrator wires it.
class RunnerSolver : public SolverInterface {
 public:
  explicit RunnerSolver(std::shared_ptr<solver::Solver> runner) : runner_(std::move(runner)) {}
  base::Result<SolverResult> Solve(const base::ContextPtr& ctx,
                                   const std::vector<uint8_t>& solSeed) override {
    return runner_->Solve(ctx, solSeed);
  }
  base::Status ValidateSolver() override { return runner_->ValidateSolver(); }

 private:
  std::shared_ptr<solver::Solver> runner_;
};

class MiningSolverTest : public ::testing::Test {
 protected:
  // Workers decrypt and validate solutions on threads of their own, as in the
  // miner, which sets BLAKE3 up before it starts any thread.
  static void SetUpTestSuite() { crypto::InitBlake3(); }

  // A solver script with `body` as its shell commands.
  std::shared_ptr<SolverInterface> ScriptSolver(const std::string& body) {
    const auto path =
        dir_.WriteFile("solver", "#!/bin/sh\n" + body + "\n", std::filesystem::perms::owner_all);
    auto config = std::make_shared<solver::SolverConfig>(solver::DefaultSolverConfig(path));
    base::DeploymentSettings settings;
    settings.layer1_secret = TestVectors()["secrets"]["layer1_secret"];
    config->Layer1 = solver::NewLayer1Cipher(settings).value();
    config->TerminationGracePeriod = 200ms;
    return std::make_shared<RunnerSolver>(solver::NewSolver(config));
  }

  std::shared_ptr<MiningConfig> MiningSetup(std::shared_ptr<SolverInterface> solver) {
    auto config = std::make_shared<MiningConfig>();
    config->Solver = std::move(solver);
    config->CurrentEpoch = 281;  // before segment VR hashes: no warning per tenth seed
    config->TrainerPK = kSignerPK;
    config->TrainerPOP = kSignerPOP;
    config->MinerPK = kComputorPK;
    config->SubmissionHandler = [this](const WorkResult& result) {
      std::lock_guard lock(mu_);
      submitted_.push_back(result);
    };
    config->MetricsHandler = [this](const SolverMetrics& metrics) {
      std::lock_guard lock(mu_);
      metrics_.push_back(metrics);
    };
    return config;
  }

  std::shared_ptr<Pool> StartedPool(base::Duration workTimeout,
                                    base::Duration failedStartDelay = 100ms,
                                    base::Duration failedStartDelayLimit = 5s) {
    Config pool_config;
    pool_config.Name = "e2e";
    pool_config.WorkerCount = 2;
    pool_config.WorkTimeout = workTimeout;
    pool_config.IdlePollInterval = 1ms;
    pool_config.FailedStartDelay = failedStartDelay;
    pool_config.FailedStartDelayLimit = failedStartDelayLimit;
    pool_ = NewPool(pool_config);
    EXPECT_TRUE(pool_->Start(nullptr).has_value());
    return pool_;
  }

  size_t Submitted() {
    std::lock_guard lock(mu_);
    return submitted_.size();
  }

  TempDir dir_;
  std::mutex mu_;
  std::vector<WorkResult> submitted_;
  std::vector<SolverMetrics> metrics_;
  std::shared_ptr<Pool> pool_;  // last: stopped before the rest goes away
};

TEST_F(MiningSolverTest, ReportedSolutionsAreVerifiedAndHandedToTheSubmissionHandler) {
  const nlohmann::json& share = testing::VectorSolutionOfTier("pool_share");
  dir_.WriteFile("solution.hex", share["layer1_encrypted_hex"].get<std::string>());
  dir_.WriteFile("metrics.txt", "attempts=1000\nelapsed_ms=5\nsimd_level=avx2\n");
  auto pool = StartedPool(10s);
  auto config = MiningSetup(ScriptSolver(
      fmt::format("cat '{0}/solution.hex'; cat '{0}/metrics.txt' >&2", dir_.Path().string())));

  ASSERT_TRUE(StartContinuousMining(pool, config).has_value());
  ASSERT_TRUE(Eventually([&] { return Submitted() >= 3; }));
  pool->StopContinuousMining();
  ASSERT_TRUE(Eventually([&] { return pool->Status().busy_workers == 0; }));

  std::lock_guard lock(mu_);
  const auto plain = crypto::DecodeHex(share["solution_hex"].get<std::string>()).value();
  for (const auto& result : submitted_) {
    EXPECT_TRUE(result.Found);
    EXPECT_EQ(result.SolutionType, "pool_share");
    EXPECT_EQ(result.Solution, plain);  // no pool encryption configured
    EXPECT_EQ(result.SolutionHex, share["solution_hex"].get<std::string>());
    EXPECT_TRUE(result.WorkerID == 1 || result.WorkerID == 2);
    EXPECT_GE(result.WorkID, 1u);
  }
  ASSERT_GE(metrics_.size(), 3u);
  EXPECT_EQ(metrics_[0].Attempts, 1000);
  EXPECT_EQ(metrics_[0].SIMDLevel, "avx2");
}

TEST_F(MiningSolverTest, StopAbandonsRunningSolversAndReapsThem) {
  auto pool = StartedPool(1h);
  const auto pids = dir_ / "pids";
  auto config =
      MiningSetup(ScriptSolver(fmt::format("echo $$ >> '{}'; exec sleep 30", pids.string())));
  ASSERT_TRUE(StartContinuousMining(pool, config).has_value());
  ASSERT_TRUE(Eventually([&] { return pool->Status().busy_workers == 2; }));
  ASSERT_TRUE(Eventually([&] {
    const std::string started = testing::ReadFile(pids);
    return std::count(started.begin(), started.end(), '\n') >= 2;
  }));

  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(pool->Stop().has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  std::istringstream started(testing::ReadFile(pids));
  for (pid_t pid; started >> pid;) {
    EXPECT_EQ(kill(pid, 0), -1) << pid;  // ended and reaped
    EXPECT_EQ(errno, ESRCH) << pid;
  }
  EXPECT_EQ(Submitted(), 0u);
}

// A solver built for another CPU dies on its first instruction, every run.
// Each worker says so once, naming the signal, then backs off (20 ms,
// doubling to 160 ms) instead of starting it thousands of times a second,
// and says once that it recovered when the program works again.
TEST_F(MiningSolverTest, SolverKilledAtStartIsBackedOffAndReportedOncePerWorker) {
  dir_.WriteFile("solution.hex",
                 testing::VectorSolutionOfTier("pool_share")["layer1_encrypted_hex"].get<std::string>());
  const auto starts = dir_ / "starts";
  testing::LogCapture log(base::LogLevel::Info);
  auto pool = StartedPool(10s, 20ms, 160ms);
  auto config = MiningSetup(ScriptSolver(fmt::format(
      "cd '{}'; if [ -f works ]; then cat solution.hex; echo attempts=1 >&2; exit 0; fi\n"
      "echo x >> starts; ulimit -c 0; kill -ILL $$",
      dir_.Path().string())));
  const auto countStarts = [&] {
    if (!std::filesystem::exists(starts)) return 0l;
    const std::string text = testing::ReadFile(starts);
    return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
  };
  const auto messagesWith = [&](const std::string& part) {
    std::vector<nlohmann::json> found;
    for (const auto& record : log.Records()) {
      if (record["msg"].get<std::string>().find(part) != std::string::npos) found.push_back(record);
    }
    return found;
  };
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(StartContinuousMining(pool, config).has_value());
  ASSERT_TRUE(Eventually([&] { return countStarts() >= 12; }, 30s));
  dir_.WriteFile("works", "");
  const auto elapsed = std::chrono::steady_clock::now() - began;
  const auto workersOf = [](const std::vector<nlohmann::json>& records) {
    std::set<int> workers;
    for (const auto& record : records) workers.insert(record["worker_id"].get<int>());
    return workers;
  };
  ASSERT_TRUE(Eventually([&] { return workersOf(messagesWith("backoff ended")).size() == 2; }, 30s));
  pool->StopContinuousMining();

  // Each worker's n-th start comes at least 20+40+80+160+160+... ms after
  // its first, so the starts seen in `elapsed` are few; without the backoff
  // they would be hundreds.
  const auto startsWithin = [](base::Duration span) {
    long count = 1;
    for (base::Duration wait = 20ms; span >= wait; wait = std::min<base::Duration>(wait * 2, 160ms)) {
      span -= wait;
      ++count;
    }
    return count;
  };
  EXPECT_LE(countStarts(), 2 * startsWithin(elapsed) + 2) << "in " << base::FormatDuration(elapsed);

  const auto backingOff = messagesWith("solver failed right after starting");
  EXPECT_EQ(workersOf(backingOff).size(), 2u);
  for (const auto& record : backingOff) {
    EXPECT_EQ(record["level"], "warning");
    EXPECT_EQ(record["failure"], "killed by signal 4 (SIGILL)");
  }
  // A worker says it backs off once, and again only after it said it
  // recovered: on a busy machine a failed start can outlast the failed-start
  // window and count as a run.
  std::map<int, bool> backingOffNow;
  for (const auto& record : log.Records()) {
    const std::string message = record["msg"];
    if (!record.contains("worker_id")) continue;
    const int worker = record["worker_id"];
    if (message.find("solver failed right after starting") != std::string::npos) {
      EXPECT_FALSE(backingOffNow[worker]) << "worker " << worker << " said twice that it backs off";
      backingOffNow[worker] = true;
    } else if (message.find("backoff ended") != std::string::npos) {
      backingOffNow[worker] = false;
    }
  }
  // The per-run records of failed starts stay at debug level.
  EXPECT_TRUE(log.WithMessage("Solver completed but no parsed metrics available").empty());
}

}  // namespace
}  // namespace korvane::workerpool
