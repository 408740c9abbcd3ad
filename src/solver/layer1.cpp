/*
 * Builds the layer-1 cipher from the deployment secret and removes the solver's encryption of
 * tensor C from a reported solution. The solution's clear seed prefix supplies two things: its
 * first 32 bytes salt a chained key derivation from the secret, and bytes 224-239 are the nonce of
 * a counter keystream that is XORed over the tensor. The key and keystream are held under
 * ScopedWipe for the call, and the secret is wiped when the cipher is destroyed.
 */
#include "solver/layer1.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "crypto/blake3_keystream.hpp"
#include "crypto/secret_setting.hpp"
#include "crypto/wipe.hpp"

namespace korvane::solver {
namespace {

// Required length of layer1_secret in bytes; CheckSecretSetting rejects any other.
constexpr size_t kSecretSize = 128;

}  // namespace

base::Result<std::shared_ptr<const Layer1Cipher>> NewLayer1Cipher(
    const base::DeploymentSettings& settings) {
  // Checked before construction, so every cipher holds a secret that passed this length check.
  if (auto status =
          crypto::CheckSecretSetting(settings.layer1_secret, "layer1_secret", kSecretSize);
      !status) {
    return base::Fail(status.error());
  }
  // The constructor is private, so make_shared cannot reach it; plain new inside this friend can.
  return std::shared_ptr<const Layer1Cipher>(new Layer1Cipher(settings.layer1_secret));
}

Layer1Cipher::~Layer1Cipher() { crypto::Wipe(secret_); }

base::Result<base::Bytes> Layer1Cipher::decryptLayer1Solution(
    std::span<const uint8_t> encryptedSolution) const {
  // Only an exact SolutionSize input is accepted, since the seed and tensor split below relies on
  // it.
  if (encryptedSolution.size() != SolutionSize) {
    return base::Fail(fmt::format("invalid solution length: expected {} bytes, got {}",
                                  SolutionSize, encryptedSolution.size()));
  }
  // The first SolSeedSize bytes are the seed in the clear, and everything after them is encrypted
  // tensor C.
  const auto seed = encryptedSolution.first<SolSeedSize>();
  const base::Bytes tensor = decryptTensorC(encryptedSolution.subspan(SolSeedSize), seed);
  base::Bytes solution(seed.begin(), seed.end());
  solution.insert(solution.end(), tensor.begin(), tensor.end());
  return solution;
}

base::Bytes Layer1Cipher::decryptTensorC(std::span<const uint8_t> encryptedTensorC,
                                         std::span<const uint8_t, SolSeedSize> solSeed) const {
  Layer1Key key = deriveLayer1Key(solSeed.first<kSaltSize>());
  crypto::ScopedWipe wipe_key(key);
  // The keystream is as long as the ciphertext, so the XOR gives a tensor of the same length.
  base::Bytes keystream = generateLayer1Keystream(key, solSeed.subspan<kNonceOffset, kNonceSize>(),
                                                  encryptedTensorC.size());
  crypto::ScopedWipe wipe_keystream(keystream);
  return crypto::XorKeystream(encryptedTensorC, keystream);
}

Layer1Key Layer1Cipher::deriveLayer1Key(std::span<const uint8_t> salt) const {
  // Runs kKeyRounds (1000) rounds of chaining the secret with the salt; callers here pass the
  // seed's first kSaltSize bytes.
  return crypto::DeriveChainedKey(base::AsBytes(secret_), salt, kKeyRounds);
}

base::Bytes generateLayer1Keystream(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                    size_t length) {
  base::Bytes keystream(length);
  crypto::FillCounterKeystream(key, nonce, keystream);
  return keystream;
}

}  // namespace korvane::solver
