#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "workerpool/mining_config.hpp"
#include "workerpool/work.hpp"

namespace korvane::workerpool {

// The 240-byte sol_seed: epoch (4, little-endian), segment VR hash (32),
// signer public key (48), signer proof of possession (96), computor public
// key (48), nonce (12).
inline constexpr size_t kSolSeedSize = 240;
inline constexpr size_t kEpochOffset = 0;
inline constexpr size_t kVRHashOffset = 4;
inline constexpr size_t kVRHashSize = 32;
inline constexpr size_t kSignerPKOffset = 36;
inline constexpr size_t kPublicKeySize = 48;
inline constexpr size_t kSignerPOPOffset = 84;
inline constexpr size_t kPOPSize = 96;
inline constexpr size_t kComputorPKOffset = 180;
inline constexpr size_t kNonceOffset = 228;
inline constexpr size_t kNonceSize = 12;

// From this epoch on, seeds carry the epoch's segment VR hash when the pool
// has one; earlier epochs use random bytes in its place.
inline constexpr int64_t kFirstSegmentVRHashEpoch = 282;

// Decodes Base58 key text that must give exactly `expectedLen` bytes.
base::Result<std::vector<uint8_t>> decodeBase58Key(const std::string& keyBase58,
                                                   size_t expectedLen);

// A generator of fresh seeds with work IDs 1, 2, 3, ... of its own. Every
// call reads the credentials anew (live from the provider when the config has
// one, else the static fields), so changes reach the next item. A credential
// that fails to decode costs a log line and leaves zeros (random bytes for
// the VR hash); a seed is never refused. Safe for concurrent calls.
WorkGeneratorFunc CreateMiningWorkGeneratorFunc(std::shared_ptr<const MiningConfig> config);

}  // namespace korvane::workerpool
