/*
 * Tests the mining worker function made by CreateMiningWorkerFunc, and continuous mining on a
 * pool, with FakeSolver standing in for the solver. Worker-function tests call it directly with a
 * background context and a fixed item, then check the WorkResult, the handlers it called and the
 * log records caught by LogCapture. Continuous tests start a two-worker pool, start mining, wait
 * with Eventually for submissions, completed work or log records, and then stop mining. The
 * fixture keeps everything the solver lambdas and handlers touch alive for at least as long as the
 * pool.
 */
#include "workerpool/mining.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "fakes.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "workerpool/work_seed.hpp"

namespace korvane::workerpool {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::LogCapture;

constexpr const char* kSignerPK =  // bytes 0x01 ... 0x30
    "39NSSPzHrkShfgQ6nsujfruLawy1vo2d6nxyHCmQjnkneQBcFKAqV2kNVQC44KZGj";

SolverResult FoundResult() {
  SolverResult result;
  result.Found = true;
  // 1264 bytes and 2528 hex characters keep the hex text at twice the byte length. The log's
  // solution_length and solution_hex_len are checked against these numbers.
  result.Solution = std::vector<uint8_t>(1264, 0xab);
  result.SolutionHex = std::string(2528, 'a');
  result.SolutionBase58 = "base58-text";
  result.SolutionType = "pool_share";
  // The raw text and the parsed metrics agree (attempts 10), so tests can check that the text
  // passes through and that the parsed struct reaches MetricsHandler.
  result.Metrics = "attempts=10\n";
  SolverMetrics metrics;
  metrics.Attempts = 10;
  result.ParsedMetrics = metrics;
  return result;
}

std::shared_ptr<MiningConfig> ConfigWith(FakeSolver::SolveFunc solve) {
  auto config = std::make_shared<MiningConfig>();
  config->Solver = std::make_shared<FakeSolver>(std::move(solve));
  config->CurrentEpoch = 281;  // before segment VR hashes: no warning per tenth seed
  // The same key is used as trainer and miner, so its first byte 0x01 and last byte 0x30 land at
  // known places in every seed.
  config->TrainerPK = config->MinerPK = kSignerPK;
  return config;
}

// WorkID 7 is checked in results and log records to show that the item's own id is carried
// through.
const WorkItem kItem{.SolSeed = std::vector<uint8_t>(240, 1), .WorkID = 7};

// A 1ms idle poll keeps the tests fast. A failed Start is reported through EXPECT, and the pool is
// still returned.
std::shared_ptr<Pool> StartedPool(base::Duration workTimeout = 10s) {
  Config config;
  config.Name = "mining";
  config.WorkerCount = 2;
  config.WorkTimeout = workTimeout;
  config.IdlePollInterval = 1ms;
  auto pool = NewPool(config);
  EXPECT_TRUE(pool->Start(nullptr).has_value());
  return pool;
}

TEST(MiningWorkerFuncTest, WithoutASolverTheItemFails) {
  // Both a null config and a config with no Solver give a value, not an error. The failure is
  // carried in the result's Error, and the item's WorkID is kept.
  for (const auto& config : {std::shared_ptr<MiningConfig>(), std::make_shared<MiningConfig>()}) {
    const auto result = CreateMiningWorkerFunc(config)(base::Context::Background(), kItem);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->WorkID, 7u);
    EXPECT_FALSE(result->Found);
    ASSERT_TRUE(result->Error.has_value());
    EXPECT_EQ(result->Error->Text(), "invalid mining configuration");
  }
}

TEST(MiningWorkerFuncTest, FoundSolutionAndItsMetricsAreHandedOn) {
  LogCapture logs;
  std::vector<uint8_t> seen_seed;
  // Called on this thread, so capturing seen_seed by reference is enough to see the exact seed the
  // solver got.
  auto config = ConfigWith([&](const base::ContextPtr&, const std::vector<uint8_t>& seed) {
    seen_seed = seed;
    return base::Result<SolverResult>(FoundResult());
  });
  std::vector<SolverMetrics> metrics;
  config->MetricsHandler = [&](const SolverMetrics& m) { metrics.push_back(m); };

  const auto result = CreateMiningWorkerFunc(config)(base::Context::Background(), kItem);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(seen_seed, kItem.SolSeed);
  EXPECT_TRUE(result->Found);
  EXPECT_FALSE(result->Error.has_value());
  EXPECT_EQ(result->WorkID, 7u);
  EXPECT_EQ(result->Solution, std::vector<uint8_t>(1264, 0xab));
  EXPECT_EQ(result->SolutionHex.size(), 2528u);
  EXPECT_EQ(result->SolutionBase58, "base58-text");
  EXPECT_EQ(result->SolutionType, "pool_share");
  EXPECT_EQ(result->Metrics, "attempts=10\n");
  ASSERT_EQ(metrics.size(), 1u);
  EXPECT_EQ(metrics[0].Attempts, 10);

  // The found message is logged at debug level, with both lengths taken from the solution.
  const auto found = logs.WithMessage("🎉 Solution found by worker!");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["level"], "debug");
  EXPECT_EQ(found[0]["work_id"], 7);
  EXPECT_EQ(found[0]["solution_length"], 1264);
  EXPECT_EQ(found[0]["solution_hex_len"], 2528);
  EXPECT_TRUE(found[0]["execution_time"].is_number_integer());
}

TEST(MiningWorkerFuncTest, EveryResultReachesTheResultHandler) {
  int run = 0;
  auto config = ConfigWith([&](const base::ContextPtr&, const std::vector<uint8_t>&) {
    // The second call fails outright, while the first and any later calls return a rejected
    // solution. This shows that both a rejection and a failed run reach ResultHandler, and that a
    // Solve error comes back as RunFailure text, the same in the handler and in the returned
    // result.
    if (++run == 2) return base::Result<SolverResult>(base::Fail("failed to start solver: x"));
    SolverResult result;
    result.SolutionRejected = true;
    return base::Result<SolverResult>(result);
  });
  std::vector<WorkResult> handled;
  config->ResultHandler = [&](const WorkResult& result) { handled.push_back(result); };

  const auto worker = CreateMiningWorkerFunc(config);
  const auto rejected = worker(base::Context::Background(), kItem);
  const auto failed = worker(base::Context::Background(), kItem);
  ASSERT_EQ(handled.size(), 2u);
  EXPECT_TRUE(rejected->SolutionRejected);
  EXPECT_TRUE(handled[0].SolutionRejected);
  EXPECT_FALSE(handled[0].Error.has_value());
  EXPECT_EQ(handled[1].RunFailure, "failed to start solver: x");
  EXPECT_EQ(handled[1].RunFailure, failed->RunFailure);
}

TEST(MiningWorkerFuncTest, MissingMetricsAreReportedAndTheResultStillComes) {
  LogCapture logs;
  // A run with exit code 1 and no ParsedMetrics. MetricsHandler is not called, and a warning names
  // the exit code and the empty stderr. "No solution found" is also logged, and the item still
  // gives a result without an Error.
  auto config = ConfigWith([](const base::ContextPtr&, const std::vector<uint8_t>&) {
    SolverResult result;
    result.ExitCode = 1;
    return base::Result<SolverResult>(result);
  });
  bool handler_called = false;
  config->MetricsHandler = [&](const SolverMetrics&) { handler_called = true; };

  const auto result = CreateMiningWorkerFunc(config)(base::Context::Background(), kItem);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->Found);
  EXPECT_FALSE(result->Error.has_value());
  EXPECT_TRUE(result->Solution.empty());
  EXPECT_FALSE(handler_called);
  const auto warning = logs.WithMessage("Solver completed but no parsed metrics available");
  ASSERT_EQ(warning.size(), 1u);
  EXPECT_EQ(warning[0]["level"], "warning");
  EXPECT_EQ(warning[0]["work_id"], 7);
  EXPECT_EQ(warning[0]["exit_code"], 1);
  EXPECT_EQ(warning[0]["found"], false);
  EXPECT_EQ(warning[0]["stderr_length"], 0);
  EXPECT_EQ(warning[0]["stderr_content"], "");
  const auto none = logs.WithMessage("No solution found");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0]["work_id"], 7);
}

TEST(MiningWorkerFuncTest, FoundFlagAloneDoesNotCopyAnAbsentSolution) {
  auto config = ConfigWith([](const base::ContextPtr&, const std::vector<uint8_t>&) {
    SolverResult result = FoundResult();
    // Solution fields are copied only when Found is set, even though the solver filled them in.
    result.Found = false;  // e.g. the solution failed validation
    return base::Result<SolverResult>(result);
  });
  const auto result = CreateMiningWorkerFunc(config)(base::Context::Background(), kItem);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->Found);
  EXPECT_TRUE(result->Solution.empty());
  EXPECT_TRUE(result->SolutionBase58.empty());
}

TEST(StartContinuousMiningTest, AbsentPoolOrConfig) {
  auto pool = StartedPool();
  // A null pool and a null config each get their own message, and the pool stays out of continuous
  // mining.
  auto no_pool = StartContinuousMining(nullptr, std::make_shared<MiningConfig>());
  ASSERT_FALSE(no_pool.has_value());
  EXPECT_EQ(no_pool.error().Text(), "worker pool is nil");
  auto no_config = StartContinuousMining(pool, nullptr);
  ASSERT_FALSE(no_config.has_value());
  EXPECT_EQ(no_config.error().Text(), "mining configuration is nil");
  EXPECT_FALSE(pool->IsContinuousMining());
}

// The pool, the seed generator and the worker function together.
class ContinuousMiningTest : public ::testing::Test {
 protected:
  std::shared_ptr<Pool> MakePool(base::Duration workTimeout = 10s) {
    // Kept in pool_, which is declared last, so the pool is destroyed before the counters and
    // handlers it uses.
    return pool_ = StartedPool(workTimeout);
  }

  // Everything the fake solver and the handlers touch lives as long as the pool.
  std::atomic<int> runs_{0};
  // Atomic because the solver lambdas run on worker threads.
  std::atomic<int> badSeeds_{0};
  std::atomic<int> metricsReports_{0};
  std::mutex mu_;
  std::vector<WorkResult> submitted_;
  LogCapture logs_;
  std::shared_ptr<Pool> pool_;  // last: stopped first, while the rest still exists
};

TEST_F(ContinuousMiningTest, SeedsReachTheSolverAndEachStartNumbersFromOne) {
  auto pool = MakePool();
  auto config = ConfigWith([this](const base::ContextPtr&, const std::vector<uint8_t>& seed) {
    // The seed must be kSolSeedSize long and start with 0x19 and 0x01. kSignerPK's first byte
    // (0x01) must sit at the signer key's offset, and its last byte (0x30) at byte 47 of the
    // computor key.
    const bool layout_ok = seed.size() == kSolSeedSize && seed[0] == 0x19 && seed[1] == 0x01 &&
                           seed[kSignerPKOffset] == 0x01 && seed[kComputorPKOffset + 47] == 0x30;
    // Counted here and checked once at the end on the test thread, so a bad seed fails the test
    // without stopping a worker.
    if (!layout_ok) ++badSeeds_;
    return base::Result<SolverResult>(FoundResult());
  });
  config->SubmissionHandler = [this](const WorkResult& result) {
    std::lock_guard lock(mu_);
    submitted_.push_back(result);
  };
  auto first_work_ids = [this] {
    std::lock_guard lock(mu_);
    std::set<uint64_t> ids;
    for (const auto& result : submitted_) ids.insert(result.WorkID);
    return ids;
  };

  // Two rounds show that mining can start again after being stopped, and that WorkID numbering
  // restarts at 1 on each start.
  for (int round = 0; round < 2; ++round) {
    {
      std::lock_guard lock(mu_);
      submitted_.clear();
    }
    ASSERT_TRUE(StartContinuousMining(pool, config).has_value());
    ASSERT_TRUE(
        Eventually([&] { return first_work_ids().contains(1) && first_work_ids().size() >= 5; }));
    // A second start while mining is active is refused, and mining continues.
    auto refused = StartContinuousMining(pool, config);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Text(), "continuous mining already active");
    pool->StopContinuousMining();
    // Waiting for idle workers means no late submission from this round lands after the next round
    // clears submitted_.
    ASSERT_TRUE(Eventually([&] { return pool->Status().busy_workers == 0; }));
  }
  EXPECT_EQ(badSeeds_.load(), 0);
}

TEST_F(ContinuousMiningTest, WithoutASubmissionHandlerSolutionsAreLoggedAndCounted) {
  auto pool = MakePool();
  auto config = ConfigWith([this](const base::ContextPtr&, const std::vector<uint8_t>&) {
    // The two workers share the counter, so exactly three runs in all find a solution; later runs
    // return empty results.
    const bool found = ++runs_ <= 3;
    SolverResult result = found ? FoundResult() : SolverResult{};
    return base::Result<SolverResult>(result);
  });
  ASSERT_TRUE(StartContinuousMining(pool, config).has_value());
  const std::string message = "Solution found (no submission handler configured)";
  // With no SubmissionHandler, each found solution is logged at info level and still counted in
  // solutions_found, read below after the stop.
  ASSERT_TRUE(Eventually([&] { return logs_.WithMessage(message).size() == 3; }));
  pool->StopContinuousMining();
  EXPECT_EQ(pool->Status().solutions_found, 3u);
  for (const auto& record : logs_.WithMessage(message)) {
    EXPECT_EQ(record["level"], "info");
    EXPECT_TRUE(record["worker_id"] == 1 || record["worker_id"] == 2);
    EXPECT_TRUE(record["work_id"].is_number_unsigned());
    EXPECT_TRUE(record["duration"].is_number_integer());
  }
}

TEST_F(ContinuousMiningTest, RunCutOffByTheItemDeadline) {
  // Each item gets a 30ms deadline.
  auto pool = MakePool(30ms);
  auto config = ConfigWith([](const base::ContextPtr& ctx, const std::vector<uint8_t>&) {
    // WaitFor returns when the context ends, here at the item's deadline, and the solver returns
    // the context's error as its failure.
    ctx->WaitFor(10s);  // a solver that outlives the item's deadline
    return base::Result<SolverResult>(std::unexpected(*ctx->Err()));
  });
  config->MetricsHandler = [this](const SolverMetrics&) { ++metricsReports_; };
  ASSERT_TRUE(StartContinuousMining(pool, config).has_value());
  // Two completed items show that a cut-off run still completes its item and the pool moves on to
  // the next.
  ASSERT_TRUE(Eventually([&] { return pool->Status().work_completed >= 2; }));
  pool->StopContinuousMining();

  const auto warnings = logs_.WithMessage("Worker solver execution failed for work ID 1");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["level"], "warning");
  // The deadline error reaches the warning as text, and no solution or metrics are reported.
  EXPECT_EQ(warnings[0]["error"], "context deadline exceeded");
  EXPECT_EQ(pool->Status().solutions_found, 0u);
  EXPECT_EQ(metricsReports_.load(), 0);
}

}  // namespace
}  // namespace korvane::workerpool
