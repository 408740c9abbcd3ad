/*
 * Tests the nonce walk, which maps a job seed and an attempt number to the seed tried, along with
 * its inverse, AttemptNumberOf. It also tests Search, which walks the attempts until a solution, a
 * deadline, a stop flag or an attempt limit ends it. Search results are checked against the shared
 * vectors, whose seeds solve at the first attempt.
 */
#include "common/attempt_search.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "solvers/common/vector_seeds.hpp"

namespace korvane::solverprogram {
namespace {

using namespace std::chrono_literals;

// Builds a seed of 0x33 bytes with the given bytes written at kNonceOffset, so the cases differ
// only in the nonce.
Seed WithNonce(std::initializer_list<uint8_t> nonce) {
  Seed seed;
  seed.fill(0x33);
  std::copy(nonce.begin(), nonce.end(), seed.begin() + kNonceOffset);
  return seed;
}

// Each case also reads back: the attempt number of the expected seed is the
// case's attempt.
TEST(AttemptSeedTest, AdvancesOnlyTheNonceAsALittleEndianCounter) {
  const Seed zero = WithNonce({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const Seed ff = WithNonce({0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const Seed full =
      WithNonce({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
  struct Case {
    Seed seed;
    uint64_t attempt;
    Seed expected;
  };
  // The attempt is added to the nonce as a little-endian number with carry. For example, ff ff
  // plus 1 gives 00 00 01. Likewise, ff ff plus 2^64 - 1 gives fe ff with a carry of 1 into byte
  // 8. A full nonce plus 1 wraps to zero.
  const Case cases[] = {
      {ff, 0, ff},
      {zero, 1, WithNonce({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {zero, 0x0102, WithNonce({2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {ff, 1, WithNonce({0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {ff, 0xffffffffffffffff, WithNonce({0xfe, 0xff, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0})},
      {full, 1, zero},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AttemptSeed(c.seed, c.attempt), c.expected) << c.attempt;
    EXPECT_EQ(AttemptNumberOf(c.seed, c.expected), c.attempt) << c.attempt;
  }
}

TEST(AttemptSeedTest, ASeedOfAnotherJobOrBeyondTheWalkHasNoAttemptNumber) {
  const Seed zero = WithNonce({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // other_job differs from zero in byte 0 as well as in the nonce.
  Seed other_job = WithNonce({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  other_job[0] ^= 1;
  // This seed is 2^64 steps on, one more than any uint64 attempt number reaches.
  const Seed steps_2_64 = WithNonce({0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0});
  const Seed one = WithNonce({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(AttemptNumberOf(zero, other_job), std::nullopt);
  EXPECT_EQ(AttemptNumberOf(zero, steps_2_64), std::nullopt);
  // Behind the seed: 2^96 - 1 steps on.
  EXPECT_EQ(AttemptNumberOf(one, zero), std::nullopt);
}

TEST(SearchTest, AVectorSeedIsSolvedAtTheFirstAttempt) {
  for (const auto& vector : testing::TestVectors()["solutions"]) {
    // Default limits stop at the first solution.
    const SearchOutcome outcome = Search(VectorSeed(vector), {});
    ASSERT_TRUE(outcome.solution.has_value());
    // attempts counts the attempts made, so 1 means attempt 0, the vector seed itself, solved.
    EXPECT_EQ(outcome.attempts, 1u);
    EXPECT_EQ(outcome.freivalds_passes, 1);
    EXPECT_EQ(outcome.freivalds_failures, 0);
    const base::Bytes solution = VectorSolution(vector);
    EXPECT_TRUE(
        std::equal(outcome.solution->seed.begin(), outcome.solution->seed.end(), solution.begin()));
    const auto tensor = solver::TensorBytes(outcome.solution->c);
    EXPECT_TRUE(std::equal(tensor.begin(), tensor.end(), solution.begin() + solver::SolSeedSize));
    // The 16 hex digits are the hash's first eight bytes.
    EXPECT_EQ(crypto::EncodeHex(outcome.solution->hash).substr(0, 16), vector["hash_prefix"]);
  }
}

TEST(SearchTest, StopsAtTheDeadlineOrWhenAskedWithoutASolution) {
  Seed seed;
  seed.fill(0x11);
  SearchLimits limits;
  // The seed of 0x11 bytes is not expected to solve within 200 ms, so the deadline ends the run.
  limits.deadline = base::Clock::now() + 200ms;
  const SearchOutcome timed = Search(seed, limits);
  EXPECT_GT(timed.attempts, 0u);
  EXPECT_FALSE(timed.solution.has_value());

  // The flag is already set, so Search must check it before its first attempt.
  std::atomic<bool> stop = true;
  limits = {};
  limits.stop = &stop;
  EXPECT_EQ(Search(seed, limits).attempts, 0u);
}

TEST(SearchTest, BenchmarkModeGoesOnAfterASolutionUpToTheAttemptLimit) {
  SearchLimits limits;
  // A solution does not end this run; only max_attempts does.
  limits.stop_at_solution = false;
  limits.max_attempts = 3;
  uint64_t reported = 0;
  // The callback's last call must report the final count.
  limits.progress = [&](uint64_t attempts) { reported = attempts; };
  const auto& vector = testing::TestVectors()["solutions"][0];
  const SearchOutcome outcome = Search(VectorSeed(vector), limits);
  ASSERT_TRUE(outcome.solution.has_value());
  // The kept solution is the first one found, at attempt 0.
  EXPECT_EQ(outcome.solution->seed, VectorSeed(vector));
  EXPECT_EQ(outcome.attempts, 3u);
  EXPECT_EQ(reported, 3u);
}

}  // namespace
}  // namespace korvane::solverprogram
