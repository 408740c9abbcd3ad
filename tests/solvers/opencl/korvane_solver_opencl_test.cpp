// The built korvane-solver-opencl on the CPU OpenCL runtime, run as the
// miner runs it, beside korvane-solver.
#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "base/text.hpp"
#include "crypto/hex.hpp"
#include "opencl_program_test.hpp"
#include "opencl_test_device.hpp"
#include "solver/solver.hpp"
#include "solver/solver_metrics.hpp"
#include "solvers/common/vector_seeds.hpp"
#include "support/log_capture.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"

namespace korvane::solveropencl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using solverprogram::Seed;
using testing::TestVectors;

// Runs korvane-solver-opencl and korvane-solver side by side on one seed, with the same
// environment for both.
class KorvaneSolverOpenclTest : public OpenclProgramTest {
 protected:
  // The kernel cache the device tests share. Each run does its own device
  // work here; the device host has tests of its own.
  std::map<std::string, std::string> Environment(const Seed& seed) const {
    // "0" as the host idle time means no device host, as ProgramEnvironment describes.
    return ProgramEnvironment(seed, KORVANE_TEST_OPENCL_CACHE_DIR, "0");
  }

  base::ChildExit RunOpencl(const Seed& seed, const std::vector<std::string>& args = {},
                            const std::map<std::string, std::string>& changes = {}) const {
    // Runs the program to its end; changes override single variables for this one run.
    return RunIn(KORVANE_SOLVER_OPENCL_PATH, Environment(seed), args, changes);
  }

  // A finished run, so that the kernel is cached and the runtime has
  // compiled it for launches: the runs of timing tests then start at once.
  void WarmUp() const {
    // A vector seed solves at its first attempt, so this run is short.
    const base::ChildExit run = RunOpencl(solverprogram::VectorSeed(TestVectors()["solutions"][0]));
    ASSERT_EQ(run.exit_code, 0) << run.errors;
  }

  base::ChildExit RunCpu(const Seed& seed) const {
    // Same environment and no arguments, so both programs get identical input.
    return RunIn(KORVANE_SOLVER_PATH, Environment(seed), {}, {});
  }
};

TEST_F(KorvaneSolverOpenclTest, FindsEveryVectorSolutionExactlyAsKorvaneSolverDoes) {
  for (const auto& vector : TestVectors()["solutions"]) {
    // Zero steps back solves at the first attempt; five steps back makes the search pass over
    // earlier attempts first.
    for (uint64_t steps : {0, 5}) {
      SCOPED_TRACE(vector["tier"].get<std::string>() + ", " + std::to_string(steps) + " steps back");
      const Seed seed = solverprogram::SeedStepsBefore(solverprogram::VectorSeed(vector), steps);
      const base::ChildExit cpu = RunCpu(seed);
      const base::ChildExit gpu = RunOpencl(seed);
      ASSERT_EQ(cpu.exit_code, 0) << cpu.errors;
      ASSERT_EQ(gpu.exit_code, 0) << gpu.errors;
      // Both programs must print byte-identical output, and that output must be the vector's
      // encrypted layer-1 hex.
      EXPECT_EQ(gpu.output, cpu.output);
      EXPECT_EQ(base::TrimSpace(gpu.output), vector["layer1_encrypted_hex"]);

      const solver::SolverMetrics metrics = solver::ParseSolverStderr(gpu.errors);
      EXPECT_TRUE(metrics.SolutionFound);
      EXPECT_DOUBLE_EQ(metrics.Difficulty, vector["difficulty"].get<double>());
      EXPECT_EQ(metrics.FreivaldsPasses, 1);
      // The solution is at attempt index steps, so at least steps + 1 attempts are counted.
      EXPECT_GT(metrics.Attempts, static_cast<int64_t>(steps));
      EXPECT_EQ(metrics.SIMDLevel, "opencl");
      EXPECT_EQ(metrics.NumGPUs, 1);
      // With one device, device 0 accounts for every attempt.
      EXPECT_EQ(metrics.GPUAttempts, (std::map<int64_t, int64_t>{{0, metrics.Attempts}}));
      EXPECT_THAT(gpu.errors, HasSubstr("startup_ms="));
    }
  }
}

TEST_F(KorvaneSolverOpenclTest, ATimeOutEndsTheRunWithoutSolutionAndWithMetrics) {
  // None of this seed's first 24,000 attempts is a solution.
  Seed seed;
  seed.fill(0x44);
  const auto start = std::chrono::steady_clock::now();
  // The time-out is given in milliseconds, as the ElapsedMS check below shows.
  const base::ChildExit run = RunOpencl(seed, {"--timeout", "1000"});
  // A generous bound: the run must end near its one-second time-out instead of carrying on with a
  // long search.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  // A run without a solution exits with 1 and prints nothing on stdout, yet still writes its
  // metrics to stderr.
  EXPECT_EQ(run.exit_code, 1) << run.errors;
  EXPECT_EQ(run.output, "");
  const solver::SolverMetrics metrics = solver::ParseSolverStderr(run.errors);
  EXPECT_GE(metrics.ElapsedMS, 1000);
  EXPECT_FALSE(metrics.SolutionFound);
  EXPECT_EQ(metrics.NumGPUs, 1);
  EXPECT_EQ(metrics.GPUAttempts, (std::map<int64_t, int64_t>{{0, metrics.Attempts}}));
}

// The vector seed is a solution at the first attempt: benchmark mode counts
// it, goes on until its time-out and prints no solution.
TEST_F(KorvaneSolverOpenclTest, BenchmarkModeGoesOnAfterASolutionAndPrintsNone) {
  // The kernel build and first compile happen in the warm-up, so the three-second window is spent
  // searching.
  WarmUp();
  const base::ChildExit run =
      RunOpencl(solverprogram::VectorSeed(TestVectors()["solutions"][0]),
                {"--benchmark", "--timeout", "3000"});
  EXPECT_EQ(run.exit_code, 1) << run.errors;
  EXPECT_EQ(run.output, "");
  const solver::SolverMetrics metrics = solver::ParseSolverStderr(run.errors);
  EXPECT_FALSE(metrics.SolutionFound);
  // The solution at the first attempt is still checked, and counted once.
  EXPECT_EQ(metrics.FreivaldsPasses, 1);
  EXPECT_LE(metrics.Attempts, 1000);
}

TEST_F(KorvaneSolverOpenclTest, BadIdsNoDeviceAndABadDeviceTypeAreSetupErrors) {
  // An empty vendors folder leaves the ICD loader with no platform to load.
  const fs::path no_vendors = dir_ / "no-vendors";
  fs::create_directory(no_vendors);
  const std::string device = base::Quote(TestDevice().name);
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string message;
  };
  const Case cases[] = {
      {{"--gpu-ids", "5"}, {}, "--gpu-ids: there is no device 5 (one device found: 0 " + device + ")"},
      {{"--gpu-ids", "0,x"}, {}, "--gpu-ids: \"x\" is not a device number"},
      {{}, {{"KORVANE_OPENCL_DEVICE_TYPE", "cpu"}}, "KORVANE_OPENCL_DEVICE_TYPE is \"cpu\": want gpu or all"},
      // An ICD loader that finds no platform at all.
      {{}, {{"OCL_ICD_VENDORS", no_vendors.string()}}, "no OpenCL device found"},
      {{},
       {{"OCL_ICD_VENDORS", no_vendors.string()}, {"KORVANE_OPENCL_DEVICE_TYPE", ""}},
       "no OpenCL GPU found (KORVANE_OPENCL_DEVICE_TYPE=all admits other devices, such as a CPU "
       "runtime)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const base::ChildExit run =
        RunOpencl(solverprogram::VectorSeed(TestVectors()["solutions"][0]), c.args, c.env);
    // Setup errors exit with 2, unlike the 1 of a run that ends without a solution.
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.output, "");
    // All of stderr is one line: the program name, a colon, then the message.
    EXPECT_EQ(run.errors, "korvane-solver-opencl: " + c.message + "\n");
  }
}

// Drives the program through the solver library as the miner does. The test expects the 1.5 s
// deadline to end the run with DeadlineExceeded and a graceful-shutdown-after-SIGTERM log line.
TEST_F(KorvaneSolverOpenclTest, SigtermFromTheMinersRunnerEndsTheRunPromptly) {
  Seed seed;
  seed.fill(0x43);
  // A build cannot be cut short.
  WarmUp();

  // The program's settings go through this process's environment for this call only, and are
  // removed right after Solve.
  for (const auto& [name, value] : Environment(seed)) ::setenv(name.c_str(), value.c_str(), 1);
  auto config = std::make_shared<solver::SolverConfig>(
      solver::DefaultSolverConfig(KORVANE_SOLVER_OPENCL_PATH));
  base::DeploymentSettings settings;
  settings.layer1_secret = TestVectors()["secrets"]["layer1_secret"];
  config->Layer1 = solver::NewLayer1Cipher(settings).value();
  testing::LogCapture logs;
  // The deadline ends the run; cancel() releases the context once Solve returns.
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), 1500ms);
  auto result = solver::NewSolver(config)->Solve(ctx, seed);
  cancel();
  for (const auto& [name, value] : Environment(seed)) ::unsetenv(name.c_str());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(base::ErrorKind::DeadlineExceeded));
  EXPECT_TRUE(logs.Contains("Solver shutdown gracefully after SIGTERM"));
}

}  // namespace
}  // namespace korvane::solveropencl
