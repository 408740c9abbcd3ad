/*
 * Checks the layer-1 solution cipher against the shared test vectors. Decrypting an encrypted
 * solution must give the plain one and leave its input unchanged. Re-encrypting the tensor under
 * the plain seed must reproduce the encrypted tail. Further tests cover length checks, which seed
 * bytes affect the keystream, truncation of the keystream, and configuration of the secret.
 */
#include "solver/layer1.hpp"

#include <gtest/gtest.h>

#include "crypto/hex.hpp"
#include "support/vectors.hpp"

namespace korvane::solver {
namespace {

using testing::TestVectors;

std::shared_ptr<const Layer1Cipher> VectorCipher() {
  base::DeploymentSettings settings;
  // Every test builds its cipher from the vectors' layer1_secret.
  settings.layer1_secret = TestVectors()["secrets"]["layer1_secret"];
  auto cipher = NewLayer1Cipher(settings);
  EXPECT_TRUE(cipher.has_value()) << cipher.error().Text();
  return *cipher;
}

base::Bytes VectorBytes(const nlohmann::json& vector, const char* field) {
  return crypto::DecodeHex(vector[field].get<std::string>()).value();
}

TEST(Layer1Test, DecryptsVectorSolutionsAndEncryptsThemBack) {
  const auto cipher = VectorCipher();
  for (const auto& vector : TestVectors()["solutions"]) {
    const base::Bytes plain = VectorBytes(vector, "solution_hex");
    const base::Bytes encrypted = VectorBytes(vector, "layer1_encrypted_hex");
    const base::Bytes input = encrypted;
    EXPECT_EQ(cipher->decryptLayer1Solution(input).value(), plain);
    EXPECT_EQ(input, encrypted);

    // The first SolSeedSize bytes are the seed and stay in the clear; only the tensor after them
    // is encrypted, so the comparison starts at SolSeedSize.
    const auto seed = std::span(plain).first<SolSeedSize>();
    const base::Bytes tensor(plain.begin() + SolSeedSize, plain.end());
    const base::Bytes reported = cipher->encryptTensorC(tensor, seed);
    EXPECT_TRUE(std::equal(reported.begin(), reported.end(), encrypted.begin() + SolSeedSize));
  }
}

TEST(Layer1Test, RejectsWrongLengths) {
  const auto cipher = VectorCipher();
  // 1263 and 1265 sit on either side of the one length the message accepts, 1264; 0 covers empty
  // input.
  for (size_t size : {0, 1263, 1265}) {
    auto decrypted = cipher->decryptLayer1Solution(base::Bytes(size, 1));
    ASSERT_FALSE(decrypted.has_value());
    EXPECT_EQ(decrypted.error().Text(),
              fmt::format("invalid solution length: expected 1264 bytes, got {}", size));
  }
}

// The key depends on seed bytes 0-31 and the keystream nonce on bytes
// 224-239; nothing else in the seed changes the keystream.
TEST(Layer1Test, OnlySaltAndNonceBytesOfTheSeedChangeTheKeystream) {
  const auto cipher = VectorCipher();
  const base::Bytes seed = VectorBytes(TestVectors()["solutions"][0], "solution_hex");
  // The tensor is a fixed all-zero one, so any change in the output comes from the seed alone.
  const base::Bytes zeros(TensorCSize, 0);
  const auto keystream = [&](const base::Bytes& s) {
    return cipher->decryptTensorC(zeros, std::span(s).first<SolSeedSize>());
  };
  const base::Bytes original = keystream(seed);
  // The edges of each range: 0 and 31 end the key bytes, 32 and 223 lie just outside, 224 and 239
  // end the nonce bytes, and 100 sits in the middle.
  const std::pair<size_t, bool> cases[] = {{0, true},    {31, true},  {32, false}, {100, false},
                                           {223, false}, {224, true}, {239, true}};
  for (const auto& [offset, changes] : cases) {
    base::Bytes changed = seed;
    changed[offset] ^= 1;
    EXPECT_EQ(keystream(changed) != original, changes) << offset;
  }

  const auto salt = std::span(seed).first<Layer1Cipher::kSaltSize>();
  base::Bytes otherSalt(salt.begin(), salt.end());
  // Flipping the last salt byte shows that key derivation itself reads byte 31.
  otherSalt[31] ^= 1;
  EXPECT_NE(cipher->deriveLayer1Key(salt), cipher->deriveLayer1Key(otherSalt));
}

TEST(Layer1Test, KeystreamIsCutFromWholeBlocks) {
  // The first element is 7 and the rest are zero-initialised.
  const Layer1Key key{7};
  const base::Bytes nonce(16, 9);
  const base::Bytes two = generateLayer1Keystream(key, nonce, 64);
  // A 33-byte request must be a prefix of the 64-byte one, which shows that shorter lengths cut
  // the same stream and do not produce a different one.
  const base::Bytes cut = generateLayer1Keystream(key, nonce, 33);
  EXPECT_TRUE(std::equal(cut.begin(), cut.end(), two.begin()));
  EXPECT_EQ(cut.size(), 33u);
}

TEST(Layer1Test, SecretMustBeConfigured) {
  base::DeploymentSettings settings;
  auto cipher = NewLayer1Cipher(settings);
  ASSERT_FALSE(cipher.has_value());
  EXPECT_EQ(cipher.error().Text(), "layer1_secret is not set");

  // One byte short of the required 128.
  settings.layer1_secret = std::string(127, 'x');
  cipher = NewLayer1Cipher(settings);
  ASSERT_FALSE(cipher.has_value());
  EXPECT_EQ(cipher.error().Text(), "layer1_secret must be exactly 128 bytes long");
}

}  // namespace
}  // namespace korvane::solver
