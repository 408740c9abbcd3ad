// The built korvane-solver driven through the miner's own solver runner.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/simd_level.hpp"
#include "common/program_options.hpp"
#include "crypto/hex.hpp"
#include "solver/solver.hpp"
#include "solvers/common/vector_seeds.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace korvane::solverprogram {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::TestVectors;

// Builds the pool encryption from the vectors' secrets, so the solver's encrypted solutions can be
// compared with the vectors' base58 ciphertexts.
std::shared_ptr<const crypto::PoolEncryption> VectorPoolEncryption() {
  auto config = std::make_shared<crypto::PoolCryptoConfig>();
  config->shared_secret = TestVectors()["secrets"]["pool_shared_secret"];
  config->nonce_label = TestVectors()["secrets"]["pool_nonce_label"];
  return crypto::NewPoolEncryption(config).value();
}

// The miner's side (runner with the test secrets) and a deployment settings
// file for the solver, named by KORVANE_DEPLOYMENT_FILE.
class KorvaneSolverTest : public ::testing::Test {
 protected:
  // Each test gets its own settings file in a fresh temporary folder, named to the solver process
  // through KORVANE_DEPLOYMENT_FILE.
  void SetUp() override {
    settings_path_ = WriteSettings(dir_.Path());
    ::setenv("KORVANE_DEPLOYMENT_FILE", settings_path_.c_str(), 1);
  }
  // Unsets the variable so no later test sees a file in a removed folder.
  void TearDown() override { ::unsetenv("KORVANE_DEPLOYMENT_FILE"); }

  // Writes only layer1_secret, as JSON, into folder under base::kDeploymentFileName, readable and
  // writable by the owner alone.
  static fs::path WriteSettings(const fs::path& folder) {
    const nlohmann::json settings = {{"layer1_secret", TestVectors()["secrets"]["layer1_secret"]}};
    const fs::path path = folder / base::kDeploymentFileName;
    std::ofstream(path) << settings.dump();
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    return path;
  }

  // The layer-1 cipher uses the same secret as the settings file, so the miner's runner and the
  // solver share it.
  solver::SolverConfig Config(const std::string& binary = KORVANE_SOLVER_PATH) {
    solver::SolverConfig config = solver::DefaultSolverConfig(binary);
    base::DeploymentSettings settings;
    settings.layer1_secret = TestVectors()["secrets"]["layer1_secret"];
    config.Layer1 = solver::NewLayer1Cipher(settings).value();
    config.PoolEncryption = VectorPoolEncryption();
    return config;
  }

  // Builds a new solver from a copy of config for each run and solves seed under ctx. By default,
  // ctx is a background context with no deadline.
  base::Result<solver::SolverResult> Run(
      const solver::SolverConfig& config, const Seed& seed,
      const base::ContextPtr& ctx = base::Context::Background()) {
    return solver::NewSolver(std::make_shared<const solver::SolverConfig>(config))
        ->Solve(ctx, seed);
  }

  // Lives for the test and holds the settings file.
  testing::TempDir dir_;
  std::string settings_path_;
};

TEST_F(KorvaneSolverTest, EverySolutionItReportsPassesTheMinersValidation) {
  for (const auto& vector : TestVectors()["solutions"]) {
    SCOPED_TRACE(vector["tier"].get<std::string>());
    // For each tier, one run must find the vector's own solution at its first attempt.
    auto result = Run(Config(), VectorSeed(vector));
    ASSERT_TRUE(result.has_value()) << result.error().Text();
    EXPECT_EQ(result->ExitCode, 0) << result->Metrics;
    EXPECT_TRUE(result->Found);
    EXPECT_EQ(result->SolutionType, vector["tier"]);
    // The encrypted solution must equal the vector's base58 ciphertext exactly.
    EXPECT_EQ(result->SolutionBase58, vector["pool_ciphertext_base58"]);
    ASSERT_TRUE(result->ParsedMetrics.has_value());
    EXPECT_EQ(result->ParsedMetrics->Attempts, 1);
    EXPECT_TRUE(result->ParsedMetrics->SolutionFound);
    EXPECT_DOUBLE_EQ(result->ParsedMetrics->Difficulty, vector["difficulty"].get<double>());
    EXPECT_EQ(result->ParsedMetrics->FreivaldsPasses, 1);
  }
}

TEST_F(KorvaneSolverTest, ATimeOutEndsTheRunWithoutSolutionAndWithMetrics) {
  // None of this seed's first 24,000 attempts is a solution, so the run
  // ends by its time-out however fast the machine.
  Seed seed;
  seed.fill(0x44);
  solver::SolverConfig config = Config();
  // The 300 ms time-out ends the run, and huge pages turned off are reported as "disabled".
  config.TimeoutMS = 300;
  config.NoHugePages = true;
  const auto start = std::chrono::steady_clock::now();
  auto result = Run(config, seed);
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  // A generous bound: the run must stop by its time-out rather than hang.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Exit code 1 means the run ended without a solution.
  EXPECT_EQ(result->ExitCode, 1);
  EXPECT_FALSE(result->Found);
  ASSERT_TRUE(result->ParsedMetrics.has_value());
  const solver::SolverMetrics& metrics = *result->ParsedMetrics;
  EXPECT_GT(metrics.Attempts, 0);
  EXPECT_GE(metrics.ElapsedMS, 300);
  EXPECT_GT(metrics.AttemptsPerSecond, 0);
  EXPECT_FALSE(metrics.SolutionFound);
  // The solver must report the best SIMD level of this machine.
  EXPECT_EQ(metrics.SIMDLevel, base::SimdLevelName(base::BestSimdLevel()));
  EXPECT_EQ(metrics.HugePages, "disabled");
}

// The vector seed is a solution at the first attempt: benchmark mode counts
// it, goes on to its fixed number of attempts and prints no solution.
TEST_F(KorvaneSolverTest, BenchmarkModeMakesItsAttemptsAndReportsNoSolution) {
  solver::SolverConfig config = Config();
  config.Benchmark = true;
  // A ten-minute time-out leaves the fixed attempt count as what ends the run.
  config.TimeoutMS = 600000;
  auto result = Run(config, VectorSeed(TestVectors()["solutions"][0]));
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  EXPECT_EQ(result->ExitCode, 1);
  EXPECT_FALSE(result->Found);
  ASSERT_TRUE(result->ParsedMetrics.has_value());
  // Attempts must equal kBenchmarkAttempts exactly, even though attempt 0 already solved.
  EXPECT_EQ(result->ParsedMetrics->Attempts, static_cast<int64_t>(kBenchmarkAttempts));
  EXPECT_GE(result->ParsedMetrics->FreivaldsPasses, 1);
  EXPECT_FALSE(result->ParsedMetrics->SolutionFound);
  // Benchmark mode reports huge pages as "unused".
  EXPECT_EQ(result->ParsedMetrics->HugePages, "unused");
}

TEST_F(KorvaneSolverTest, SigtermEndsTheRunPromptly) {
  Seed seed;
  seed.fill(0x43);
  testing::LogCapture logs;
  // The context's 500 ms deadline ends the run. Run then returns DeadlineExceeded instead of a
  // result, and the log must show the solver shutting down after SIGTERM.
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), 500ms);
  auto result = Run(Config(), seed, ctx);
  // Releases the context's timer once Run has returned.
  cancel();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(base::ErrorKind::DeadlineExceeded));
  EXPECT_TRUE(logs.Contains("Solver shutdown gracefully after SIGTERM"));
}

TEST_F(KorvaneSolverTest, RefusesGpuIdsAndMissingSecret) {
  solver::SolverConfig config = Config();
  // This CPU build refuses GPU ids: it exits with code 2, and the reason appears in Metrics.
  config.GPUIDs = "0";
  const Seed seed = VectorSeed(TestVectors()["solutions"][0]);
  auto refused = Run(config, seed);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->ExitCode, 2);
  EXPECT_THAT(refused->Metrics, HasSubstr("--gpu-ids is not supported"));

  ::setenv("KORVANE_DEPLOYMENT_FILE", (dir_ / "absent.json").c_str(), 1);
  // With the settings file missing, the solver also exits with 2, naming layer1_secret but never
  // printing the secret's value.
  auto unset = Run(Config(), seed);
  ASSERT_TRUE(unset.has_value());
  EXPECT_EQ(unset->ExitCode, 2);
  EXPECT_THAT(unset->Metrics, HasSubstr("layer1_secret"));
  EXPECT_THAT(unset->Metrics, ::testing::Not(HasSubstr(TestVectors()["secrets"]["layer1_secret"])));
}

// Installed as <miner folder>/solvers/<name>, the solver finds the settings
// file of the miner folder without being told.
TEST_F(KorvaneSolverTest, ReadsTheSettingsBesideItsOwnFolder) {
  ::unsetenv("KORVANE_DEPLOYMENT_FILE");
  // Copies the binary into miner/solvers under an installed name and writes the settings into
  // miner, the parent of its folder. With the variable unset, only that location can supply the
  // settings.
  const fs::path miner = dir_ / "miner";
  fs::create_directories(miner / "solvers");
  const fs::path installed = miner / "solvers" / "vesk2-solver-avx2";
  fs::copy_file(KORVANE_SOLVER_PATH, installed);
  WriteSettings(miner);

  // Without its settings the solver exits with 2, as above, so Found shows it read them from the
  // miner folder.
  auto result = Run(Config(installed.string()), VectorSeed(TestVectors()["solutions"][0]));
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  EXPECT_TRUE(result->Found) << result->Metrics;
}

}  // namespace
}  // namespace korvane::solverprogram
