/*
 * Turns a successful run's standard output into a solution for submission, one stage at a time:
 * trim, hex-decode, layer-1 decrypt, validate, then optionally encrypt for the pool. Any failing
 * stage returns early with Found false. The return value tells the caller whether logging the
 * metrics should still follow.
 */
#include "solver/solver_output.hpp"

#include "base/logger.hpp"
#include "base/text.hpp"
#include "crypto/base58.hpp"
#include "crypto/hex.hpp"
#include "solver/validation.hpp"

namespace korvane::solver {

using base::log::With;

AfterSolution TakeSolution(const SolverConfig& config, std::string_view output,
                           SolverResult& result) {
  const std::string_view text = base::TrimSpace(output);
  if (text.empty()) {
    base::log::Warning("Solver indicated success but no solution in stdout");
    result.Found = false;
    return AfterSolution::LogMetrics;
  }
  auto reported = crypto::DecodeHex(text);
  if (!reported) {
    base::log::WithError(reported.error()).Error("Failed to decode solution hex");
    result.Found = false;
    result.SolutionRejected = true;
    return AfterSolution::LogMetrics;
  }

  // Cleared before the checks so that every early return below leaves it false.
  result.Found = false;
  // Without a layer-1 decryptor, nothing can be validated; the output is dropped and
  // SolutionRejected stays as it was.
  if (!config.Layer1) return AfterSolution::ReturnAtOnce;
  auto decrypted = config.Layer1->decryptLayer1Solution(*reported);
  if (!decrypted) {
    result.SolutionRejected = true;
    return AfterSolution::ReturnAtOnce;
  }
  const auto [validation, validationError] = ValidateDecryptedSolution(*decrypted);
  // Both a validation error and an invalid verdict mark the solution rejected, but only the
  // invalid verdict is logged with its details.
  if (validationError || !validation.IsValid) result.SolutionRejected = true;
  if (validationError) return AfterSolution::ReturnAtOnce;
  if (!validation.IsValid) {
    With("difficulty_valid", validation.DifficultyValid)
        .With("freivalds_valid", validation.FreivaldsValid)
        .With("difficulty", validation.Difficulty)
        .With("error", validation.Error)
        .Error("Solution failed validation");
    return AfterSolution::ReturnAtOnce;
  }
  base::Bytes final = std::move(*decrypted);
  if (config.PoolEncryption) {
    auto encrypted = config.PoolEncryption->EncryptForPool(final);
    // A failed pool encryption returns without marking the solution rejected.
    if (!encrypted) return AfterSolution::ReturnAtOnce;
    final = std::move(*encrypted);
  }

  result.Found = true;
  result.SolutionType = validation.SolutionType;
  result.SolutionHash = validation.SolutionHash;
  result.SolutionEpoch = validation.Epoch;
  result.SolutionHex = crypto::EncodeHex(final);
  result.SolutionBase58 = crypto::EncodeBase58(final);
  result.Solution = std::move(final);
  With("solution_len", result.Solution.size())
      .With("execution_time", result.ExecutionTime)
      .Debug("Solution prepared for pool submission");
  return AfterSolution::LogMetrics;
}

}  // namespace korvane::solver
