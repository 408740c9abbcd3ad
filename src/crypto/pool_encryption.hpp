#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/bytes.hpp"
#include "base/deployment_settings.hpp"
#include "base/result.hpp"

namespace korvane::crypto {

inline constexpr size_t SOLUTION_SIZE = 1264;      // bytes of a solution and of its ciphertext
inline constexpr size_t POOL_KEY_SIZE = 32;        // bytes of the derived pool key
inline constexpr uint32_t POOL_ITERATIONS = 1000;  // chained rounds after the first hash

// The values shared with the pool. They are secrets: never log or print them.
struct PoolCryptoConfig {
  std::string shared_secret;  // 128 printable ASCII characters
  std::string nonce_label;    // 13 ASCII bytes
};

// The pool values of the deployment settings (empty when not configured).
PoolCryptoConfig PoolCryptoConfigFromSettings(const base::DeploymentSettings& settings);

// Encrypts validated solutions so that only the pool can read them: XOR with
// a keystream derived from the shared secret. Immutable after construction,
// so any number of threads may encrypt at once.
class PoolEncryption {
 public:
  ~PoolEncryption();
  PoolEncryption(const PoolEncryption&) = delete;
  PoolEncryption& operator=(const PoolEncryption&) = delete;

  // The SOLUTION_SIZE-byte ciphertext of a SOLUTION_SIZE-byte solution.
  // Nothing is added: no nonce, no tag.
  base::Result<base::Bytes> EncryptForPool(std::span<const uint8_t> solution) const;

 private:
  friend base::Result<std::shared_ptr<const PoolEncryption>> NewPoolEncryption(
      std::shared_ptr<const PoolCryptoConfig> config);

  explicit PoolEncryption(std::shared_ptr<const PoolCryptoConfig> config);

  std::shared_ptr<const PoolCryptoConfig> config_;
  std::array<uint8_t, POOL_KEY_SIZE> poolKey_{};
};

// Derives the pool key from the shared secret. A null config counts as an
// empty one; a missing or malformed secret or label is an error that names
// the setting, never its value.
base::Result<std::shared_ptr<const PoolEncryption>> NewPoolEncryption(
    std::shared_ptr<const PoolCryptoConfig> config = nullptr);

}  // namespace korvane::crypto
