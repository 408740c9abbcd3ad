#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/duration.hpp"
#include "base/simd_level.hpp"
#include "crypto/blake3.hpp"
#include "solver/constants.hpp"
#include "solver/seed_product.hpp"
#include "solver/validation.hpp"

namespace korvane::solverprogram {

using Seed = std::array<uint8_t, solver::SolSeedSize>;

// The 12 random nonce bytes at the end of a seed: the only bytes the search
// varies.
inline constexpr size_t kNonceOffset = 228;
inline constexpr size_t kNonceSize = 12;

// The seed of attempt number `attempt`: the received seed with its nonce
// read as a little-endian counter and advanced by `attempt`. Attempt 0 is
// the seed exactly as received.
Seed AttemptSeed(const Seed& seed, uint64_t attempt);

// The attempt number whose seed is `attempt_seed` in the nonce walk of
// `seed`: none when the two differ outside the nonce, or when the nonce lies
// 2^64 steps or more ahead.
std::optional<uint64_t> AttemptNumberOf(const Seed& seed, const Seed& attempt_seed);

// One candidate: a seed, its product C = A·B and the hash of seed ‖ C.
struct Candidate {
  Seed seed{};
  solver::Tensor c{};
  crypto::Blake3Digest hash{};
};

// Computes the candidate of `seed` with the product code of `level`.
void MakeCandidate(const Seed& seed, base::SimdLevel level, Candidate& candidate);

// The candidate of `seed` whose product someone else computed: adds the hash.
Candidate CandidateWithProduct(const Seed& seed, const solver::Tensor& c);

// What the miner's checks make of a candidate.
enum class Verdict {
  kBelowDifficulty,  // fewer than 16 leading zero bits in the hash
  kWrongProduct,     // C failed Freivalds' check
  kSolution,
};

// The checks the miner makes before it accepts a solution: the hash, then
// (only when it passes) Freivalds' check with `validation`, which is made on
// first use and kept for later candidates.
Verdict JudgeCandidate(const Candidate& candidate,
                       std::unique_ptr<solver::ValidationContext>& validation);

struct SearchLimits {
  // No attempt starts after this point; none: no limit.
  std::optional<base::Clock::time_point> deadline;
  // Set from outside (SIGTERM) to stop after the current attempt.
  const std::atomic<bool>* stop = nullptr;
  // False: go on after a solution until a limit is reached (benchmark).
  bool stop_at_solution = true;
  // No attempt starts once this many were made; none: no limit.
  std::optional<uint64_t> max_attempts;
  // The kernels' instruction set; the CPU must support it.
  base::SimdLevel level = base::BestSimdLevel();
  // Called after every attempt with the number made so far.
  std::function<void(uint64_t attempts)> progress;
};

struct SearchOutcome {
  // The first candidate with at least 16 leading zero bits in its hash
  // whose product passed Freivalds' check.
  std::optional<Candidate> solution;
  uint64_t attempts = 0;
  int64_t freivalds_passes = 0;
  int64_t freivalds_failures = 0;
};

// Tries the attempt seeds of `seed` in order until a solution is found or a
// limit is reached.
SearchOutcome Search(const Seed& seed, const SearchLimits& limits);

}  // namespace korvane::solverprogram
