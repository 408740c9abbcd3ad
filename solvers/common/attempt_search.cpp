/*
 * Searches a seed's nonce space for a solution. Search checks LimitReached before each attempt,
 * builds the attempt's seed with AttemptSeed, turns it into a Candidate with MakeCandidate and
 * lets JudgeCandidate rule on it. AttemptNumberOf inverts AttemptSeed so that a seed found
 * elsewhere maps back to its attempt number.
 */
#include "common/attempt_search.hpp"

#include <algorithm>

namespace korvane::solverprogram {
namespace {

// Runs before every attempt, so a stop, a reached count or a passed deadline ends the search
// without starting another attempt.
bool LimitReached(const SearchLimits& limits, uint64_t attempts) {
  if (limits.stop != nullptr && limits.stop->load()) return true;
  if (limits.max_attempts && attempts >= *limits.max_attempts) return true;
  return limits.deadline && base::Clock::now() >= *limits.deadline;
}

}  // namespace

Seed AttemptSeed(const Seed& seed, uint64_t attempt) {
  Seed next = seed;
  uint64_t carry = attempt;
  // Adds the attempt number byte by byte with carry, and a carry out of the last nonce byte is
  // dropped. Example: nonce ff 00 with attempt 1 gives sum 0x100, which leaves 00 and carries 1,
  // so the nonce becomes 00 01.
  for (size_t i = kNonceOffset; i < kNonceOffset + kNonceSize && carry != 0; ++i) {
    const uint64_t sum = next[i] + (carry & 0xff);
    next[i] = static_cast<uint8_t>(sum);
    carry = (carry >> 8) + (sum >> 8);
  }
  return next;
}

std::optional<uint64_t> AttemptNumberOf(const Seed& seed, const Seed& attempt_seed) {
  if (!std::equal(seed.begin(), seed.begin() + kNonceOffset, attempt_seed.begin())) return std::nullopt;
  // The nonces' difference, modulo 2^96 as the walk counts.
  uint64_t steps = 0;
  int borrow = 0;
  for (size_t i = 0; i < kNonceSize; ++i) {
    const int difference = int{attempt_seed[kNonceOffset + i]} - int{seed[kNonceOffset + i]} - borrow;
    borrow = difference < 0 ? 1 : 0;
    const auto byte = static_cast<uint8_t>(difference);
    // Bytes 8 to 11 of the difference must be zero so the count fits 64 bits. The final borrow is
    // ignored, so a nonce behind the seed's wraps to high bytes of ff and is refused.
    if (i >= sizeof steps && byte != 0) return std::nullopt;
    if (i < sizeof steps) steps |= static_cast<uint64_t>(byte) << (8 * i);
  }
  return steps;
}

void MakeCandidate(const Seed& seed, base::SimdLevel level, Candidate& candidate) {
  candidate.seed = seed;
  candidate.c = solver::ComputeSeedProduct(seed, level);
  const auto tensor = solver::TensorBytes(candidate.c);
  candidate.hash = crypto::Blake3Hash({seed, tensor});
}

Candidate CandidateWithProduct(const Seed& seed, const solver::Tensor& c) {
  Candidate candidate{.seed = seed, .c = c};
  const auto tensor = solver::TensorBytes(c);
  candidate.hash = crypto::Blake3Hash({seed, tensor});
  return candidate;
}

Verdict JudgeCandidate(const Candidate& candidate,
                       std::unique_ptr<solver::ValidationContext>& validation) {
  // The hash test needs no validation context, so the context is built only once a hash passes.
  if (solver::solutionTypeOfHash(candidate.hash).empty()) return Verdict::kBelowDifficulty;
  if (!validation) validation = solver::NewValidationContext();
  const auto tensor = solver::TensorBytes(candidate.c);
  return solver::freivaldsVerifyFast(candidate.seed, tensor, *validation) ? Verdict::kSolution
                                                                          : Verdict::kWrongProduct;
}

SearchOutcome Search(const Seed& seed, const SearchLimits& limits) {
  SearchOutcome outcome;
  Candidate candidate;
  std::unique_ptr<solver::ValidationContext> validation;
  while (!LimitReached(limits, outcome.attempts)) {
    // The count before the increment is the attempt number, so attempt 0 is the received seed
    // unchanged.
    MakeCandidate(AttemptSeed(seed, outcome.attempts), limits.level, candidate);
    ++outcome.attempts;
    if (limits.progress) limits.progress(outcome.attempts);
    const Verdict verdict = JudgeCandidate(candidate, validation);
    if (verdict == Verdict::kBelowDifficulty) continue;
    if (verdict == Verdict::kWrongProduct) {
      ++outcome.freivalds_failures;
      continue;
    }
    ++outcome.freivalds_passes;
    // Only the first solution is kept. Later ones only raise freivalds_passes.
    if (!outcome.solution) outcome.solution = candidate;
    if (limits.stop_at_solution) break;
  }
  return outcome;
}

}  // namespace korvane::solverprogram
