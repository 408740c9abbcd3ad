/*
 * Checks a device host's reported outcome against the run's own request before the run accepts it.
 * CheckHostedOutcome checks the reported error, the attempt counts and the attempt limit. Only
 * after those does it hand a reported solution to CheckSolution, which judges it again with the
 * miner's own judgement.
 */
#include "opencl/hosted_answer_check.hpp"

#include <memory>
#include <numeric>

#include <fmt/format.h>

#include "solver/validation.hpp"

namespace korvane::solveropencl {
namespace {

base::Status CheckSolution(const HostRequest& request, const DeviceSearchOutcome& outcome) {
  const solverprogram::Candidate& reported = *outcome.search.solution;
  const auto attempt = solverprogram::AttemptNumberOf(request.seed, reported.seed);
  // Attempt numbers must lie below the attempts made: with 5 attempts, numbers 0 to 4 pass and 5
  // is refused; a seed that AttemptNumberOf cannot place under the run's seed fails too.
  if (!attempt || *attempt >= outcome.search.attempts) {
    return base::Fail("its solution is not an attempt of this run's seed");
  }
  std::unique_ptr<solver::ValidationContext> validation;
  // The product is computed again from the seed and c rather than taken from the report.
  const auto candidate = solverprogram::CandidateWithProduct(reported.seed, reported.c);
  switch (solverprogram::JudgeCandidate(candidate, validation)) {
    case solverprogram::Verdict::kBelowDifficulty:
      return base::Fail("its solution does not meet the difficulty");
    case solverprogram::Verdict::kWrongProduct:
      return base::Fail("its solution's product is wrong");
    case solverprogram::Verdict::kSolution:
      break;
  }
  return {};
}

}  // namespace

base::Status CheckHostedOutcome(const HostRequest& request, const DeviceSearchOutcome& outcome) {
  if (outcome.error) return base::Fail("it reports an error: " + outcome.error->Text());
  const uint64_t device_sum =
      std::accumulate(outcome.device_attempts.begin(), outcome.device_attempts.end(), uint64_t{0});
  // Counts {3, 4} pass with 7 attempts and fail with 8; an empty list is refused even when no
  // attempt was made.
  if (outcome.device_attempts.empty() || device_sum != outcome.search.attempts) {
    return base::Fail("its attempt counts do not add up");
  }
  // A limit of 0 is not checked at all.
  if (request.max_attempts > 0 && outcome.search.attempts > request.max_attempts) {
    return base::Fail(fmt::format("it made {} attempts of at most {}", outcome.search.attempts, request.max_attempts));
  }
  if (outcome.search.solution) return CheckSolution(request, outcome);
  return {};
}

}  // namespace korvane::solveropencl
