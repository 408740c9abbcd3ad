/*
 * Produces per-epoch pool credentials with every field Base58-encoded, either from fresh random
 * values or by slicing them out of a work seed. NewEpochCredentials combines the random
 * generators. CredentialsFromSeed reads the same fields at fixed offsets and takes the epoch from
 * the seed's first four bytes through SeedEpoch.
 */
#include "localpool/credentials.hpp"

#include <array>

#include <fmt/format.h>

#include "base/bytes.hpp"
#include "crypto/base58.hpp"
#include "crypto/random.hpp"
#include "crypto/wipe.hpp"
#include "keys/bls12_381.hpp"
#include "solver/constants.hpp"

namespace korvane::localpool {
namespace {

constexpr size_t kKeyMaterialSize = 64;
constexpr uint8_t kCompressedFlag = 0x80;
constexpr uint8_t kInfinityFlag = 0x40;

}  // namespace

// The bytes are little-endian, so 01 02 00 00 gives 0x0201 = 513. The seed must have at least four
// bytes.
uint32_t SeedEpoch(std::span<const uint8_t> seed) {
  return static_cast<uint32_t>(seed[0]) | static_cast<uint32_t>(seed[1]) << 8 |
         static_cast<uint32_t>(seed[2]) << 16 | static_cast<uint32_t>(seed[3]) << 24;
}

// Reduces 64 random bytes to a scalar and multiplies the G1 generator by it. The scalar is not
// kept, and ScopedWipe clears both it and the random bytes when the function returns.
base::Result<std::string> NewG1PublicKey() {
  std::array<uint8_t, kKeyMaterialSize> material{};
  crypto::ScopedWipe wipe_material(material);
  if (auto status = crypto::FillRandom(material); !status) return base::Fail(status.error());
  auto scalar = keys::ReduceToScalar(material);
  if (!scalar) return base::Fail(scalar.error());
  crypto::ScopedWipe wipe_scalar(*scalar);
  auto point = keys::MultiplyG1Generator(*scalar);
  if (!point) return base::Fail(point.error());
  return crypto::EncodeBase58(*point);
}

base::Result<std::string> NewProofOfPossession() {
  base::Bytes proof(kProofOfPossessionSize);
  if (auto status = crypto::FillRandom(proof); !status) return base::Fail(status.error());
  // The proof is random bytes, not derived from any key. Only the first byte's top flags are
  // fixed: for example, 0x5A | 0x80 = 0xDA, then & ~0x40 = 0x9A.
  proof[0] = static_cast<uint8_t>((proof[0] | kCompressedFlag) & ~kInfinityFlag);
  return crypto::EncodeBase58(proof);
}

base::Result<std::string> NewRandomBase58(size_t size) {
  base::Bytes bytes(size);
  if (auto status = crypto::FillRandom(bytes); !status) return base::Fail(status.error());
  return crypto::EncodeBase58(bytes);
}

base::Result<EpochCredentials> NewEpochCredentials(int64_t epoch) {
  auto signer = NewG1PublicKey();
  auto proof = NewProofOfPossession();
  auto computor = NewG1PublicKey();
  auto vr_hash = NewRandomBase58(kSegmentVRHashSize);
  // All four values are made before any is checked. The first failure in this order is returned,
  // wrapped in a new error.
  for (const auto* part : {&signer, &proof, &computor, &vr_hash}) {
    if (!*part)
      return base::Fail(base::Error::Wrap("failed to make pool credentials", part->error()));
  }
  return EpochCredentials{.epoch = epoch,
                          .signer_pk = *signer,
                          .signer_pop = *proof,
                          .computor_pk = *computor,
                          .segment_vr_hash = *vr_hash};
}

base::Result<EpochCredentials> CredentialsFromSeed(std::span<const uint8_t> seed) {
  if (seed.size() != solver::SolSeedSize) {
    return base::Fail(
        fmt::format("a work seed has {} bytes, not {}", solver::SolSeedSize, seed.size()));
  }
  auto field = [seed](size_t offset, size_t size) {
    return crypto::EncodeBase58(seed.subspan(offset, size));
  };
  return EpochCredentials{.epoch = SeedEpoch(seed),
                          .signer_pk = field(kSeedSignerPKOffset, kPublicKeySize),
                          .signer_pop = field(kSeedSignerPOPOffset, kProofOfPossessionSize),
                          .computor_pk = field(kSeedComputorPKOffset, kPublicKeySize),
                          .segment_vr_hash = field(kSeedVRHashOffset, kSegmentVRHashSize)};
}

}  // namespace korvane::localpool
