#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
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

// Where a work seed carries each credential; the epoch is bytes 0-3,
// little-endian.
inline constexpr size_t kSeedVRHashOffset = 4;
inline constexpr size_t kSeedSignerPKOffset = 36;
inline constexpr size_t kSeedSignerPOPOffset = 84;
inline constexpr size_t kSeedComputorPKOffset = 180;

// The epoch named by a seed of at least 4 bytes.
uint32_t SeedEpoch(std::span<const uint8_t> seed);

// A fresh key pair's public key; the secret scalar is wiped at once because
// the pool never signs anything.
base::Result<std::string> NewG1PublicKey();

base::Result<std::string> NewProofOfPossession();

// `size` random bytes as Base58 text.
base::Result<std::string> NewRandomBase58(size_t size);

// Signer, proof of possession, computor key and VR hash, all fresh.
base::Result<EpochCredentials> NewEpochCredentials(int64_t epoch);

// The epoch and credentials that a 240-byte work seed carries, so that the
// pool can hand out exactly those of a recorded solution.
base::Result<EpochCredentials> CredentialsFromSeed(std::span<const uint8_t> seed);

}  // namespace korvane::localpool
