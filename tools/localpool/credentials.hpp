#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.hpp"

namespace korvane::localpool {

// What the pool hands out for an epoch, every value as Base58 text. The
// signer and computor keys are real BLS12-381 G1 public keys; the proof of
// possession has the size and form of a compressed G2 point but is random,
// since the miner only copies it into its seeds.
struct EpochCredentials {
  int64_t epoch = 0;
  std::string signer_pk;        // 48 bytes
  std::string signer_pop;       // 96 bytes
  std::string computor_pk;      // 48 bytes
  std::string segment_vr_hash;  // 32 bytes
};

inline constexpr size_t kPublicKeySize = 48;
inline constexpr size_t kProofOfPossessionSize = 96;
inline constexpr size_t kSegmentVRHashSize = 32;

// A fresh key pair's public key; the secret scalar is wiped at once because
// the pool never signs anything.
base::Result<std::string> NewG1PublicKey();

base::Result<std::string> NewProofOfPossession();

// `size` random bytes as Base58 text.
base::Result<std::string> NewRandomBase58(size_t size);

// Signer, proof of possession, computor key and VR hash, all fresh.
base::Result<EpochCredentials> NewEpochCredentials(int64_t epoch);

}  // namespace korvane::localpool
