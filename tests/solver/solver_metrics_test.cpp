/*
 * Checks ParseSolverStderr, which reads solver standard error as key=value lines split at the
 * first equals sign, with surrounding whitespace (a carriage return included) trimmed from key and
 * value. Lines without an equals sign or key, unknown keys and values that fail to parse leave
 * SolverMetrics as it was. A later valid line for a key replaces the earlier one, and
 * gpu_N_attempts lines fill GPUAttempts by index.
 */
#include "solver/solver_metrics.hpp"

#include <gtest/gtest.h>

namespace korvane::solver {
namespace {

TEST(ParseSolverStderrTest, ReadsEveryKeyOfAFullReport) {
  const SolverMetrics metrics = ParseSolverStderr(
      "solver starting\n"
      "attempts=1500\n"
      "elapsed_ms=30001\r\n"
      "attempts_per_second=49.98\n"
      "solution_found=true\n"
      "difficulty=209174.94931642347\n"
      "freivalds_passes=2\n"
      "freivalds_failures=1\n"
      "simd_level = avx512 \n"
      "hugepages=disabled\n"
      "num_gpus=2\n"
      "gpu_0_attempts=10\n"
      "gpu_1_attempts=20");
  EXPECT_EQ(metrics.Attempts, 1500);
  EXPECT_EQ(metrics.ElapsedMS, 30001);
  EXPECT_DOUBLE_EQ(metrics.AttemptsPerSecond, 49.98);
  EXPECT_TRUE(metrics.SolutionFound);
  EXPECT_DOUBLE_EQ(metrics.Difficulty, 209174.94931642347);
  EXPECT_EQ(metrics.FreivaldsPasses, 2);
  EXPECT_EQ(metrics.FreivaldsFailures, 1);
  EXPECT_EQ(metrics.SIMDLevel, "avx512");
  EXPECT_EQ(metrics.HugePages, "disabled");
  EXPECT_EQ(metrics.NumGPUs, 2);
  EXPECT_EQ(metrics.GPUAttempts, (std::map<int64_t, int64_t>{{0, 10}, {1, 20}}));
}

TEST(ParseSolverStderrTest, BadValuesKeepTheEarlierOneAndLaterLinesOverride) {
  const SolverMetrics metrics = ParseSolverStderr(
      "attempts=12\nattempts=x\nsolution_found=TRUE\n gpu_1_attempts = 7\ngpu_a_attempts=3\n");
  EXPECT_EQ(metrics.Attempts, 12);
  // Only the exact lowercase text true sets SolutionFound, so TRUE leaves it false.
  EXPECT_FALSE(metrics.SolutionFound);
  EXPECT_EQ(metrics.GPUAttempts, (std::map<int64_t, int64_t>{{1, 7}}));

  const SolverMetrics overridden = ParseSolverStderr(
      "attempts=1\nattempts=2\ndifficulty=1e400\ndifficulty=3.5\nelapsed_ms=1.5\n"
      "gpu_+3_attempts=4\ngpu_-1_attempts=5\ngpu_2_attempts=x\ngpu_attempts=9\n");
  EXPECT_EQ(overridden.Attempts, 2);
  EXPECT_DOUBLE_EQ(overridden.Difficulty, 3.5);
  // 1.5 is not a whole number, so ElapsedMS keeps its starting value of zero.
  EXPECT_EQ(overridden.ElapsedMS, 0);
  // A sign before the GPU index is accepted, giving keys 3 and -1, while a bad count or a missing
  // index drops the line.
  EXPECT_EQ(overridden.GPUAttempts, (std::map<int64_t, int64_t>{{-1, 5}, {3, 4}}));
}

TEST(ParseSolverStderrTest, ValuesMayHoldEqualsSignsAndUnknownKeysAreIgnored) {
  const SolverMetrics metrics =
      ParseSolverStderr("simd_level=avx2=fast\nunknown=5\nno equals here\n=7\n\n");
  EXPECT_EQ(metrics.SIMDLevel, "avx2=fast");
  EXPECT_EQ(metrics.Attempts, 0);
  EXPECT_TRUE(metrics.GPUAttempts.empty());
}

}  // namespace
}  // namespace korvane::solver
