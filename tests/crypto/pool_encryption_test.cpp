/*
 * Checks pool encryption against shared test vectors: the ciphertexts of known solutions, the size
 * check, and the errors for missing or malformed settings. Each test builds its PoolEncryption
 * from a PoolCryptoConfig. That config is made from the vector secrets through
 * PoolCryptoConfigFromSettings.
 */
#include "crypto/pool_encryption.hpp"

#include <gtest/gtest.h>

#include "crypto/base58.hpp"
#include "crypto/hex.hpp"
#include "support/vectors.hpp"

namespace korvane::crypto {
namespace {

using testing::TestVectors;

std::shared_ptr<const PoolCryptoConfig> VectorConfig() {
  base::DeploymentSettings settings;
  settings.pool_shared_secret = TestVectors()["secrets"]["pool_shared_secret"];
  settings.pool_nonce_label = TestVectors()["secrets"]["pool_nonce_label"];
  return std::make_shared<const PoolCryptoConfig>(PoolCryptoConfigFromSettings(settings));
}

std::shared_ptr<const PoolEncryption> VectorEncryption() {
  // Uses EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void.
  auto encryption = NewPoolEncryption(VectorConfig());
  EXPECT_TRUE(encryption.has_value()) << encryption.error().Text();
  return *encryption;
}

TEST(PoolEncryptionTest, MatchesVectorCiphertexts) {
  const auto encryption = VectorEncryption();
  for (const auto& vector : TestVectors()["solutions"]) {
    const auto solution = DecodeHex(vector["solution_hex"].get<std::string>()).value();
    auto ciphertext = encryption->EncryptForPool(solution);
    ASSERT_TRUE(ciphertext.has_value());
    EXPECT_EQ(EncodeBase58(*ciphertext), vector["pool_ciphertext_base58"]);
    // Encrypting the ciphertext again gives back the solution, so the same call both encrypts and
    // decrypts.
    EXPECT_EQ(encryption->EncryptForPool(*ciphertext).value(), solution);
  }
  // An all-zero solution has its own recorded ciphertext in the vectors.
  const base::Bytes zeros(SOLUTION_SIZE, 0);
  EXPECT_EQ(EncodeHex(encryption->EncryptForPool(zeros).value()),
            TestVectors()["pool_encryption_of_zeros"]["ciphertext_hex"]);
}

TEST(PoolEncryptionTest, RejectsWrongSizes) {
  const auto encryption = VectorEncryption();
  // Tests an empty input, plus inputs one byte short of and one byte past the 1264 bytes the error
  // says are expected.
  for (size_t size : {0, 1263, 1265}) {
    auto ciphertext = encryption->EncryptForPool(base::Bytes(size, 7));
    ASSERT_FALSE(ciphertext.has_value());
    EXPECT_EQ(ciphertext.error().Text(),
              fmt::format("invalid solution size: expected 1264, got {}", size));
  }
}

TEST(PoolEncryptionTest, MissingOrMalformedSettingsAreNamedWithoutTheirValues) {
  const std::string secret = TestVectors()["secrets"]["pool_shared_secret"];
  const std::string label = TestVectors()["secrets"]["pool_nonce_label"];
  // A null config reports the same missing secret as an empty one. The last two cases are one byte
  // short of 128 and one byte past 13. Every expected text names the setting but never shows its
  // value.
  const struct {
    std::shared_ptr<const PoolCryptoConfig> config;
    const char* error;
  } cases[] = {
      {nullptr, "failed to derive pool key: pool_shared_secret is not set"},
      {std::make_shared<PoolCryptoConfig>(PoolCryptoConfig{"", label}),
       "failed to derive pool key: pool_shared_secret is not set"},
      {std::make_shared<PoolCryptoConfig>(PoolCryptoConfig{secret, ""}),
       "failed to derive pool key: pool_nonce_label is not set"},
      {std::make_shared<PoolCryptoConfig>(PoolCryptoConfig{secret.substr(1), label}),
       "failed to derive pool key: pool_shared_secret must be exactly 128 bytes long"},
      {std::make_shared<PoolCryptoConfig>(PoolCryptoConfig{secret, label + "x"}),
       "failed to derive pool key: pool_nonce_label must be exactly 13 bytes long"},
  };
  for (const auto& test : cases) {
    auto encryption = NewPoolEncryption(test.config);
    ASSERT_FALSE(encryption.has_value()) << test.error;
    EXPECT_EQ(encryption.error().Text(), test.error);
  }
}

}  // namespace
}  // namespace korvane::crypto
