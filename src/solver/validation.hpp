#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "crypto/blake3.hpp"
#include "solver/constants.hpp"
#include "solver/seed_product.hpp"

namespace korvane::solver {

// The verdict on one decrypted solution.
struct ValidationResult {
  bool IsValid = false;          // both checks passed
  bool DifficultyValid = false;  // the hash has at least 16 leading zero bits
  bool FreivaldsValid = false;   // C = A·B by Freivalds' check
  double Difficulty = 0;         // 2^64 / (first 8 hash bytes, big-endian)
  std::string SolutionType;      // tier name once the hash check passes
  std::string Error;             // reason of a failure
};

// A result and, when the input could not be checked at all, the error; the
// result carries the error's text too.
struct ValidationOutcome {
  ValidationResult result;
  std::optional<base::Error> error;
};

// Working buffers of one validation, reused across the rounds of Freivalds'
// check; one validation at a time. The matrices themselves are never held:
// their product comes from the fused stream-and-product kernel.
struct ValidationContext {
  Tensor product;                               // A·B of the seed's matrices
  Tensor freivaldsResult;                       // C from the tensor, row after row
  std::array<uint8_t, MatrixCols> randomVector;  // r, entries 0 or 1
  std::array<int64_t, MatrixRows> abrVector;     // A·(B·r), as (A·B)·r
  std::array<int64_t, MatrixRows> crVector;      // C·r
};

std::unique_ptr<ValidationContext> NewValidationContext();

// Checks a decrypted SolutionSize-byte solution with a fresh context, so
// concurrent calls share nothing. Only a wrong length is an error.
ValidationOutcome ValidateDecryptedSolution(std::span<const uint8_t> decryptedSolution);

// The hash check, then (when it passes) Freivalds' check, with their log
// records. The verdict is in the result.
ValidationResult validateSolutionWithContext(std::span<const uint8_t, SolSeedSize> solSeed,
                                             std::span<const uint8_t, TensorCSize> tensorC,
                                             ValidationContext& validationCtx);

// 2^64 divided by the first 8 bytes of the solution hash read big-endian
// (1.0 when they are all zero).
double calculateDifficultyFast(std::span<const uint8_t, SolSeedSize> solSeed,
                               std::span<const uint8_t, TensorCSize> tensorC);

// Freivalds' probabilistic check that tensor C is A·B for the seed's
// matrices, with random 0/1 vectors r from the cryptographic source: each
// round compares A·(B·r) with C·r, and a wrong C passes all rounds with
// probability at most 1/8. A·(B·r) is taken as (A·B)·r, the same integers:
// the vector kernels that give the solver its speed give A·B in less time
// than the three matrix-vector rounds would take on their own.
bool freivaldsVerifyFast(std::span<const uint8_t, SolSeedSize> solSeed,
                         std::span<const uint8_t, TensorCSize> tensorC,
                         ValidationContext& validationCtx);

// The difficulty of a solution hash (see calculateDifficultyFast).
double difficultyOfHash(const crypto::Blake3Digest& hash);

// The tier of a solution hash by its first three bytes; empty when it has
// fewer than 16 leading zero bits.
std::string_view solutionTypeOfHash(const crypto::Blake3Digest& hash);

}  // namespace korvane::solver
