#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "base/durable_file.hpp"
#include "base/result.hpp"
#include "keys/bls12_381.hpp"

namespace korvane::keys {

inline constexpr size_t PrivateKeySize = 64;  // bytes of key material
inline constexpr const char* kKeyFileName = "miner_sk";

// The miner's BLS12-381 identity. The key file "miner_sk" in the miner folder
// holds 64 bytes of key material as Base58 text (no line end, mode 0600); the
// secret scalar is that material read little-endian modulo r, and the public
// key is the scalar times the G1 generator. Read-only once built, so any
// thread may ask for the public key.
class Manager {
 public:
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // The public key's 48-byte compressed encoding as Base58 text.
  std::string PublicKeyBase58() const;
  const std::string& KeyPath() const { return keyPath_; }

 private:
  friend base::Result<std::shared_ptr<Manager>> NewManager(const std::string& minerFolder);

  Manager() = default;

  // Saves new material unless a key file appeared meanwhile (FoundExisting).
  base::Result<base::Creation> generateNewKey();
  base::Status loadExistingKey();
  // `cause` with what an empty or short key file means and what to do.
  base::Error cutShort(base::Error cause) const;
  // Fills the scalar and the public key from the key material.
  base::Status deriveKeys();

  Scalar privateKey_{};
  std::array<uint8_t, PrivateKeySize> privateKeyBytes_{};
  G1Compressed publicKey_{};
  std::string keyPath_;
};

// Creates the miner folder (mode 0755, with parents) if needed, then loads
// the key file or, when there is none, generates new material and saves it
// whole or not at all (see CreateKeyFile); when another process saves its
// key first, that one is loaded. A key file that fails to load is never
// replaced; an empty or short one gets an error saying what to do.
base::Result<std::shared_ptr<Manager>> NewManager(const std::string& minerFolder);

}  // namespace korvane::keys
