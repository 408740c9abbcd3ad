#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/bytes.hpp"
#include "base/deployment_settings.hpp"
#include "base/result.hpp"
#include "solver/constants.hpp"

namespace korvane::solver {

using Layer1Key = std::array<uint8_t, 32>;

// The layer-1 encryption of tensor C between the solver program and the
// miner. The key comes from the shared layer-1 secret and the seed's first 32
// bytes (epoch and most of the segment VR hash); the keystream nonce is seed
// bytes 224-239 (the end of the computor key and the random nonce), so every
// seed has its own keystream. Encryption and decryption are the same XOR.
class Layer1Cipher {
 public:
  static constexpr size_t kSaltSize = 32;
  static constexpr size_t kNonceOffset = 224;
  static constexpr size_t kNonceSize = 16;
  static constexpr uint32_t kKeyRounds = 1000;

  ~Layer1Cipher();
  Layer1Cipher(const Layer1Cipher&) = delete;
  Layer1Cipher& operator=(const Layer1Cipher&) = delete;

  // A reported SolutionSize-byte solution with tensor C decrypted, as a new
  // array; the seed part is copied unchanged.
  base::Result<base::Bytes> decryptLayer1Solution(std::span<const uint8_t> encryptedSolution) const;

  // Tensor C XOR the keystream of `solSeed`; the result has the tensor's length.
  base::Bytes decryptTensorC(std::span<const uint8_t> encryptedTensorC,
                             std::span<const uint8_t, SolSeedSize> solSeed) const;
  // The solver program's side: the same operation.
  base::Bytes encryptTensorC(std::span<const uint8_t> tensorC,
                             std::span<const uint8_t, SolSeedSize> solSeed) const {
    return decryptTensorC(tensorC, solSeed);
  }

  Layer1Key deriveLayer1Key(std::span<const uint8_t> salt) const;

 private:
  friend base::Result<std::shared_ptr<const Layer1Cipher>> NewLayer1Cipher(
      const base::DeploymentSettings& settings);

  explicit Layer1Cipher(std::string secret) : secret_(std::move(secret)) {}

  std::string secret_;  // never logged
};

// `length` bytes of keystream for `key` and `nonce`.
base::Bytes generateLayer1Keystream(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                    size_t length);

// A cipher with the deployment's layer1_secret; an error naming the setting
// when it is missing or not 128 bytes long.
base::Result<std::shared_ptr<const Layer1Cipher>> NewLayer1Cipher(
    const base::DeploymentSettings& settings);

}  // namespace korvane::solver
