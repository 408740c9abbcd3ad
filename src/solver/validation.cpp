/*
 * Checks one decrypted solution by splitting it into a seed and tensor C, hashing both with BLAKE3
 * and judging the hash. The hash's leading bytes give a difficulty and a tier. Only a hash that
 * reaches a tier goes on to the costly check, where C is compared with the exact product of the
 * seed's matrices. Each step writes what it finds into a ValidationResult and logs it. The
 * ValidationContext's two buffers are overwritten by each product check, so a context serves one
 * validation at a time.
 */
#include "solver/validation.hpp"

#include <fmt/format.h>

#include "base/logger.hpp"
#include "crypto/hex.hpp"

namespace korvane::solver {
namespace {

constexpr double kTwoToThe64 = 18446744073709551616.0;
constexpr const char* kDifficultyError =
    "difficulty requirement not met: need at least 16-bit zero (2 bytes)";
constexpr const char* kFreivaldsError =
    "Freivalds verification failed: matrix multiplication is incorrect";

crypto::Blake3Digest solutionHash(std::span<const uint8_t, SolSeedSize> solSeed,
                                  std::span<const uint8_t, TensorCSize> tensorC) {
  return crypto::Blake3Hash({solSeed, tensorC});
}

// Reads four bytes, least significant first: 05 00 00 00 gives 5, and 00 01 00 00 gives 256. The
// caller must supply at least four readable bytes.
uint32_t littleEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Log fields shared by every record of the hash check.
base::LogEntry hashCheckEntry(uint32_t epoch, const crypto::Blake3Digest& hash, double difficulty) {
  return std::move(
      base::log::With("epoch", epoch)
          .With("hash_prefix", fmt::format("{:02x}{:02x}{:02x}", hash[0], hash[1], hash[2]))
          .With("difficulty", difficulty));
}

void logTier(base::LogEntry entry, std::string_view type) {
  entry.With("type", type);
  // Any type other than the two tiers named here is logged as a pool share.
  if (type == kNetworkSolution) {
    entry.Info("Found network solution (24-bit zero difficulty)");
  } else if (type == kLocalShare) {
    entry.Info("Found local share (16-bit zero difficulty) - not submitted");
  } else {
    entry.Info("Found pool share (20-bit zero difficulty)");
  }
}

}  // namespace

std::unique_ptr<ValidationContext> NewValidationContext() {
  return std::make_unique<ValidationContext>();
}

ValidationOutcome ValidateDecryptedSolution(std::span<const uint8_t> decryptedSolution) {
  // A wrong length is the only failure returned as an error as well as in the result; every later
  // failure shows only in the result's Error field.
  if (decryptedSolution.size() != SolutionSize) {
    base::Error error(fmt::format("invalid solution length: expected {} bytes, got {}",
                                  SolutionSize, decryptedSolution.size()));
    ValidationResult result;
    result.Error = error.Text();
    return {std::move(result), std::move(error)};
  }
  // A fresh context for each call keeps concurrent callers from writing into the same product
  // buffers.
  auto ctx = NewValidationContext();
  // The first SolSeedSize bytes are the seed, and the TensorCSize bytes after them are tensor C.
  return {validateSolutionWithContext(decryptedSolution.first<SolSeedSize>(),
                                      decryptedSolution.subspan<SolSeedSize, TensorCSize>(), *ctx),
          std::nullopt};
}

ValidationResult validateSolutionWithContext(std::span<const uint8_t, SolSeedSize> solSeed,
                                             std::span<const uint8_t, TensorCSize> tensorC,
                                             ValidationContext& validationCtx) {
  ValidationResult result;
  // Difficulty, hash and epoch are filled before any check, so a rejected result still carries
  // them for the logs and the caller.
  const crypto::Blake3Digest hash = solutionHash(solSeed, tensorC);
  result.Difficulty = difficultyOfHash(hash);
  result.SolutionHash = crypto::EncodeHex(hash);
  const uint32_t epoch = littleEndian32(solSeed.data());
  result.Epoch = epoch;

  // An empty tier means fewer than 16 leading zero bits; returning here skips the product check
  // for hashes that could never be submitted.
  const std::string_view type = solutionTypeOfHash(hash);
  if (type.empty()) {
    result.Error = kDifficultyError;
    hashCheckEntry(epoch, hash, result.Difficulty)
        .Debug("Solution failed minimum difficulty check (need 0^2 minimum)");
    return result;
  }
  logTier(hashCheckEntry(epoch, hash, result.Difficulty), type);
  result.SolutionType = type;
  result.DifficultyValid = true;
  base::log::With("difficulty", result.Difficulty)
      .With("solution_type", type)
      .With("epoch", epoch)
      .Debug("✅ Solution passed difficulty check");

  // Only a hash that reached a tier gets here, and IsValid is set only once this check passes as
  // well.
  if (!freivaldsVerifyFast(solSeed, tensorC, validationCtx)) {
    result.Error = kFreivaldsError;
    base::log::Debug("Solution failed Freivalds verification");
    return result;
  }
  result.FreivaldsValid = true;
  result.IsValid = true;
  base::log::Debug("Solution passed Freivalds verification");
  base::log::With("difficulty", result.Difficulty)
      .With("difficulty_valid", result.DifficultyValid)
      .With("freivalds_valid", result.FreivaldsValid)
      .With("solution_type", type)
      .With("epoch", epoch)
      .Info("✅ Solution validation passed - ready for submission");
  return result;
}

double calculateDifficultyFast(std::span<const uint8_t, SolSeedSize> solSeed,
                               std::span<const uint8_t, TensorCSize> tensorC) {
  return difficultyOfHash(solutionHash(solSeed, tensorC));
}

bool freivaldsVerifyFast(std::span<const uint8_t, SolSeedSize> solSeed,
                         std::span<const uint8_t, TensorCSize> tensorC,
                         ValidationContext& validationCtx) {
  // Both buffers are overwritten on every call, so after a call the context describes only that
  // validation.
  validationCtx.product = ComputeSeedProduct(solSeed);
  // C is read as consecutive little-endian int32 values: element i comes from bytes 4i to 4i+3.
  for (size_t i = 0; i < validationCtx.reported.size(); ++i) {
    validationCtx.reported[i] =
        static_cast<int32_t>(littleEndian32(tensorC.data() + i * sizeof(int32_t)));
  }
  // Array equality compares every element, so one wrong entry anywhere in C fails the check.
  return validationCtx.product == validationCtx.reported;
}

double difficultyOfHash(const crypto::Blake3Digest& hash) {
  uint64_t leading = 0;
  // The bytes are read big-endian into 64 bits; with eight bytes, 00 00 01 00 00 00 00 00 reads as
  // 2^40, which gives 2^64 / 2^40 = 2^24.
  for (size_t i = 0; i < DifficultyHashBytes; ++i) leading = leading << 8 | hash[i];
  // All-zero leading bytes would divide by zero, so they score 1.0 instead.
  return leading == 0 ? 1.0 : kTwoToThe64 / static_cast<double>(leading);
}

std::string_view solutionTypeOfHash(const crypto::Blake3Digest& hash) {
  // Once the first two bytes are zero, byte 2 sets the tier: 0 means 24 zero bits (network
  // solution), 1 to 15 mean 20 to 23 (pool share), and 16 or more mean 16 to 19 (local share).
  if (hash[0] != 0 || hash[1] != 0) return {};
  if (hash[2] == 0) return kNetworkSolution;
  if (hash[2] >= 16) return kLocalShare;
  return kPoolShare;
}

}  // namespace korvane::solver
