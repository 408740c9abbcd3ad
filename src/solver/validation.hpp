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
  bool FreivaldsValid = false;   // C = A·B
  double Difficulty = 0;         // 2^64 / (first 8 hash bytes, big-endian)
  std::string SolutionType;      // tier name once the hash check passes
  std::string SolutionHash;      // BLAKE3 of the whole solution, lower-case hex
  uint32_t Epoch = 0;            // the epoch the seed names
  std::string Error;             // reason of a failure
};

// A result and, when the input could not be checked at all, the error; the
// result carries the error's text too.
struct ValidationOutcome {
  ValidationResult result;
  std::optional<base::Error> error;
};

// Working buffers of one validation; one validation at a time. The matrices
// themselves are never held: their product comes from the fused
// stream-and-product kernel.
struct ValidationContext {
  Tensor product;   // A·B of the seed's matrices
  Tensor reported;  // C from the tensor, row after row
};

std::unique_ptr<ValidationContext> NewValidationContext();

// Checks a decrypted SolutionSize-byte solution with a fresh context, so
// concurrent calls share nothing. Only a wrong length is an error.
ValidationOutcome ValidateDecryptedSolution(std::span<const uint8_t> decryptedSolution);

// The hash check, then (when it passes) the product check, with their log
// records. The verdict is in the result.
ValidationResult validateSolutionWithContext(std::span<const uint8_t, SolSeedSize> solSeed,
                                             std::span<const uint8_t, TensorCSize> tensorC,
                                             ValidationContext& validationCtx);

// 2^64 divided by the first 8 bytes of the solution hash read big-endian
// (1.0 when they are all zero).
double calculateDifficultyFast(std::span<const uint8_t, SolSeedSize> solSeed,
                               std::span<const uint8_t, TensorCSize> tensorC);

// Whether tensor C is exactly A·B for the seed's matrices. It stands where
// Freivalds' probabilistic check would, and is stronger: the vector kernels
// that give the solver its speed compute A·B in less time than three
// matrix-vector rounds would take, and with the exact product in hand
// comparing all of C leaves no chance for a wrong C to pass (Freivalds'
// rounds with random 0/1 vectors would let one through with probability up
// to 1/8).
bool freivaldsVerifyFast(std::span<const uint8_t, SolSeedSize> solSeed,
                         std::span<const uint8_t, TensorCSize> tensorC,
                         ValidationContext& validationCtx);

// The difficulty of a solution hash (see calculateDifficultyFast).
double difficultyOfHash(const crypto::Blake3Digest& hash);

// The tier of a solution hash by its first three bytes; empty when it has
// fewer than 16 leading zero bits.
std::string_view solutionTypeOfHash(const crypto::Blake3Digest& hash);

}  // namespace korvane::solver
