/*
 * Tests the decrypted-solution validator end to end against the shared test vectors, then its
 * parts one at a time. A solution is the seed followed by the bytes of tensor C.
 * ValidateDecryptedSolution checks the length, then the hash's leading zero bits and tier, then
 * the product. It records each stage in ValidationResult and in the log. Only a wrong length sets
 * outcome.error; a failed check leaves it empty and gives its reason in result.Error.
 */
#include "solver/validation.hpp"

#include <gtest/gtest.h>

#include "crypto/hex.hpp"
#include "support/log_capture.hpp"
#include "support/vectors.hpp"

namespace korvane::solver {
namespace {

using testing::LogCapture;
using testing::TestVectors;

// Decoding the vector's solution_hex must succeed; .value() is taken without a check.
base::Bytes SolutionOf(const nlohmann::json& vector) {
  return crypto::DecodeHex(vector["solution_hex"].get<std::string>()).value();
}

// The seed is the first SolSeedSize bytes, as a fixed-size view into the caller's buffer, which
// must outlive it.
std::span<const uint8_t, SolSeedSize> SeedOf(const base::Bytes& solution) {
  return std::span(solution).first<SolSeedSize>();
}

// Tensor C is the TensorCSize bytes right after the seed.
std::span<const uint8_t, TensorCSize> TensorOf(const base::Bytes& solution) {
  return std::span(solution).subspan<SolSeedSize, TensorCSize>();
}

TEST(ValidationTest, VectorSolutionsAreValidWithTheirTierAndDifficulty) {
  // For each vector, the validator must agree with the tier and difficulty stored in the vector
  // file.
  for (const auto& vector : TestVectors()["solutions"]) {
    const base::Bytes solution = SolutionOf(vector);
    const ValidationOutcome outcome = ValidateDecryptedSolution(solution);
    EXPECT_FALSE(outcome.error.has_value());
    const ValidationResult& result = outcome.result;
    EXPECT_TRUE(result.IsValid);
    EXPECT_TRUE(result.DifficultyValid);
    EXPECT_TRUE(result.FreivaldsValid);
    EXPECT_EQ(result.SolutionType, vector["tier"]);
    EXPECT_EQ(result.Difficulty, vector["difficulty"].get<double>());
    // Checks that the fast difficulty function, on the same seed and tensor, gives what the
    // validator reported.
    EXPECT_EQ(calculateDifficultyFast(SeedOf(solution), TensorOf(solution)), result.Difficulty);
    EXPECT_EQ(result.Error, "");
  }
}

TEST(ValidationTest, ValidPoolShareLogsTierAndSuccess) {
  const nlohmann::json* poolShare = nullptr;
  // If the file holds several pool shares, the last one is kept.
  for (const auto& vector : TestVectors()["solutions"]) {
    if (vector["tier"] == "pool_share") poolShare = &vector;
  }
  // Fails here if the vector file has no pool share at all.
  ASSERT_NE(poolShare, nullptr);
  const double difficulty = (*poolShare)["difficulty"];

  // Captures the log lines emitted while logs is alive, so only this one validation is seen.
  LogCapture logs;
  ValidateDecryptedSolution(SolutionOf(*poolShare));
  // Four messages in this exact order: the tier found, the difficulty pass, the Freivalds pass and
  // the final verdict.
  EXPECT_EQ(logs.Messages(),
            (std::vector<std::string>{"Found pool share (20-bit zero difficulty)",
                                      "✅ Solution passed difficulty check",
                                      "Solution passed Freivalds verification",
                                      "✅ Solution validation passed - ready for submission"}));
  const auto records = logs.Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0]["level"], "info");
  EXPECT_EQ(records[0]["epoch"], 300);
  // The logged hash prefix is only the first six hex digits of the vector's hash_prefix.
  EXPECT_EQ(records[0]["hash_prefix"], (*poolShare)["hash_prefix"].get<std::string>().substr(0, 6));
  EXPECT_EQ(records[0]["difficulty"], difficulty);
  EXPECT_EQ(records[0]["type"], "pool_share");
  // Record 2, the Freivalds message, is not checked field by field.
  EXPECT_EQ(records[1]["level"], "debug");
  EXPECT_EQ(records[1]["solution_type"], "pool_share");
  EXPECT_EQ(records[3]["level"], "info");
  EXPECT_EQ(records[3]["difficulty_valid"], true);
  EXPECT_EQ(records[3]["freivalds_valid"], true);
  EXPECT_EQ(records[3]["solution_type"], "pool_share");
  EXPECT_EQ(records[3]["epoch"], 300);
}

TEST(ValidationTest, WrongProductFailsFreivaldsButKeepsItsTier) {
  // The wrong_product vector's hash still meets its tier, but its C is not A·B, so only the
  // product check fails.
  const auto& vector = TestVectors()["wrong_product"];
  LogCapture logs;
  const ValidationOutcome outcome = ValidateDecryptedSolution(SolutionOf(vector));
  // A failed check is not an error of the call: outcome.error stays empty and the reason goes to
  // result.Error.
  EXPECT_FALSE(outcome.error.has_value());
  EXPECT_TRUE(outcome.result.DifficultyValid);
  EXPECT_FALSE(outcome.result.FreivaldsValid);
  EXPECT_FALSE(outcome.result.IsValid);
  EXPECT_EQ(outcome.result.SolutionType, vector["tier"]);
  EXPECT_EQ(outcome.result.Difficulty, vector["difficulty"].get<double>());
  EXPECT_EQ(outcome.result.Error,
            "Freivalds verification failed: matrix multiplication is incorrect");
  EXPECT_TRUE(logs.Contains("Solution failed Freivalds verification"));
}

TEST(ValidationTest, HashBelowSixteenZeroBitsStopsBeforeFreivalds) {
  base::Bytes solution = SolutionOf(TestVectors()["solutions"][0]);
  solution[SolSeedSize] ^= 1;  // gives an unrelated hash, with fewer than 16 leading zero bits
  LogCapture logs;
  const ValidationOutcome outcome = ValidateDecryptedSolution(solution);
  EXPECT_FALSE(outcome.error.has_value());
  EXPECT_FALSE(outcome.result.DifficultyValid);
  EXPECT_FALSE(outcome.result.FreivaldsValid);
  EXPECT_FALSE(outcome.result.IsValid);
  // No tier is assigned when the 16-bit minimum fails.
  EXPECT_EQ(outcome.result.SolutionType, "");
  EXPECT_EQ(outcome.result.Error,
            "difficulty requirement not met: need at least 16-bit zero (2 bytes)");
  // Only one log line appears: validation returns after the difficulty check, so Freivalds never
  // runs or logs.
  EXPECT_EQ(
      logs.Messages(),
      (std::vector<std::string>{"Solution failed minimum difficulty check (need 0^2 minimum)"}));
}

TEST(ValidationTest, WrongLengthIsAnErrorAndNothingIsChecked) {
  // Empty, one byte short and one byte over the required 1264.
  for (size_t size : {0, 1263, 1265}) {
    LogCapture logs;
    const ValidationOutcome outcome = ValidateDecryptedSolution(base::Bytes(size, 0));
    const std::string text =
        fmt::format("invalid solution length: expected 1264 bytes, got {}", size);
    // For a wrong length, outcome.error and result.Error carry the same text.
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->Text(), text);
    EXPECT_EQ(outcome.result.Error, text);
    EXPECT_FALSE(outcome.result.DifficultyValid);
    // No check runs, so nothing is logged.
    EXPECT_TRUE(logs.Lines().empty());
  }
}

// In the table, fewer than 16 leading zero bits gives no tier, 16 to 19 gives local_share, 20 to
// 23 gives pool_share and 24 or more gives network_solution. Difficulty is 2^64 divided by the
// first eight bytes read big-endian. For example, prefix 00 00 01 00 00 00 00 00 is 2^40, which
// gives 2^24 = 16777216. An all-zero prefix gives 1.0.
TEST(ValidationTest, TierAndDifficultyFollowTheLeadingHashBytes) {
  const struct {
    std::array<uint8_t, 8> prefix;
    std::string_view type;
    double difficulty;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, "network_solution", 1.0},
      {{0, 0, 0, 0, 0, 0, 0, 1}, "network_solution", 18446744073709551616.0},
      {{0, 0, 0x01, 0, 0, 0, 0, 0}, "pool_share", 16777216.0},
      {{0, 0, 0x0f, 0, 0, 0, 0, 0}, "pool_share", 16777216.0 / 15},
      {{0, 0, 0x10, 0, 0, 0, 0, 0}, "local_share", 1048576.0},
      {{0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "local_share", 65536.0},
      {{0, 1, 0, 0, 0, 0, 0, 0}, "", 65536.0},
      {{1, 0, 0, 0, 0, 0, 0, 0}, "", 256.0},
  };
  for (const auto& test : cases) {
    crypto::Blake3Digest hash{};
    std::copy(test.prefix.begin(), test.prefix.end(), hash.begin());
    hash[31] = 0xff;  // bytes after the eighth never count
    EXPECT_EQ(solutionTypeOfHash(hash), test.type) << crypto::EncodeHex(test.prefix);
    // The relative tolerance covers rounding; for example, 2^64 / (2^48 - 1) is 65536 only to
    // about fifteen digits.
    EXPECT_NEAR(difficultyOfHash(hash), test.difficulty, test.difficulty * 1e-9)
        << crypto::EncodeHex(test.prefix);
  }
}

// The product check compares every element of C with the exact A·B, so a C
// with any one element off by one is caught every time (Freivalds' random
// rounds would let each through with probability 1/8).
TEST(ValidationTest, AnyElementOffByOneIsAlwaysCaught) {
  const base::Bytes solution = SolutionOf(TestVectors()["solutions"][0]);
  auto ctx = NewValidationContext();
  // The unaltered solution is checked first, so each failure below comes from the single change;
  // ctx is reused across every call.
  ASSERT_TRUE(freivaldsVerifyFast(SeedOf(solution), TensorOf(solution), *ctx));

  for (size_t element = 0; element < MatrixRows * MatrixCols; ++element) {
    base::Bytes wrong = solution;
    // Bumps the low byte of the element's little-endian 4-byte word and leaves every other element
    // as it was.
    wrong[SolSeedSize + 4 * element] += 1;
    EXPECT_FALSE(freivaldsVerifyFast(SeedOf(wrong), TensorOf(wrong), *ctx)) << element;
  }
}

TEST(ValidationTest, DefaultConstructedContextIsSizedOnUse) {
  const base::Bytes solution = SolutionOf(TestVectors()["solutions"][0]);
  ValidationContext ctx{};
  // The context is not made by NewValidationContext, yet the check must still accept a valid
  // solution.
  EXPECT_TRUE(validateSolutionWithContext(SeedOf(solution), TensorOf(solution), ctx).IsValid);
}

}  // namespace
}  // namespace korvane::solver
