/*
 * Builds the 240-byte seeds for mining work. The generator from CreateMiningWorkGeneratorFunc
 * numbers items with a counter shared by all its copies. For each item it reads credentials
 * through ReadCredentials, from the provider if there is one, else from the static config fields.
 * MakeSeed then writes the epoch, the VR hash, three decoded keys and a random nonce into a zeroed
 * buffer at the fixed offsets. A failed decode or random fill is logged and leaves the field zero,
 * or random for the VR hash, so a seed is always produced. Logging is thinned by taking the work
 * ID modulo fixed intervals.
 */
#include "workerpool/work_seed.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <span>

#include "base/logger.hpp"
#include "base/text.hpp"
#include "crypto/base58.hpp"
#include "crypto/random.hpp"

namespace korvane::workerpool {
namespace log = base::log;

namespace {

// Credentials are logged on every tenth item only, the VR hash on every fiftieth.
constexpr uint64_t kCredentialLogInterval = 10;
// Because IDs start at 1, testing for remainder 1 logs items 1, 11, 21, ... for credentials and 1,
// 51, 101, ... for the VR hash.
constexpr uint64_t kVRHashLogInterval = 50;

struct SeedCredentials {
  int64_t epoch = 0;
  std::string signerPK;
  std::string signerPOP;
  std::string computorPK;
  std::string segmentVRHash;  // empty when none
};

// The first `length` characters and "..." when the text is longer.
std::string Shorten(const std::string& text, size_t length) {
  // Example: Shorten("abcdefghij", 8) gives "abcdefgh...".
  return text.size() > length ? text.substr(0, length) + "..." : text;
}

SeedCredentials ReadCredentials(const MiningConfig& config, bool diagnostic) {
  SeedCredentials credentials;
  // A non-null provider always wins over the static fields; each getter is a separate call, so the
  // values are read one after another.
  if (const auto& provider = config.CredentialProvider) {
    credentials.epoch = provider->GetCurrentEpoch();
    std::tie(credentials.signerPK, credentials.signerPOP) = provider->GetSignerCredentials();
    credentials.computorPK = provider->GetComputorPK();
    credentials.segmentVRHash = provider->GetSegmentVRHash();
    if (diagnostic) {
      log::Debug(
          "🔧 Sol_seed using live credentials: epoch={}, signer_pk={}, signer_pop={}, "
          "computor_pk={}",
          credentials.epoch, base::Clip(credentials.signerPK), Shorten(credentials.signerPOP, 8),
          base::Clip(credentials.computorPK));
    }
    return credentials;
  }
  credentials.epoch = config.CurrentEpoch;
  credentials.signerPK = config.TrainerPK;
  credentials.signerPOP = config.TrainerPOP;
  credentials.computorPK = config.MinerPK;
  if (diagnostic) {
    log::Debug("🔧 Sol_seed using static credentials: epoch={}, trainer_pk={}, miner_pk={}",
               credentials.epoch, base::Clip(credentials.signerPK),
               base::Clip(credentials.computorPK));
  }
  return credentials;
}

void WriteEpoch(std::span<uint8_t> seed, int64_t epoch) {
  // Only the low 32 bits are kept, written least significant byte first; epoch 300 (0x12C) becomes
  // 2C 01 00 00.
  const auto value = static_cast<uint32_t>(epoch);
  for (size_t i = 0; i < 4; ++i) seed[kEpochOffset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void FillRandomVRHash(std::span<uint8_t> field) {
  if (auto filled = crypto::FillRandom(field); !filled) {
    log::WithError(filled.error()).Error("Failed to generate random vr_hash");
  }
}

void WriteVRHash(std::span<uint8_t> field, const SeedCredentials& credentials, uint64_t workID) {
  const bool vr_hash_epoch = credentials.epoch >= kFirstSegmentVRHashEpoch;
  if (vr_hash_epoch && !credentials.segmentVRHash.empty()) {
    // The decoded hash must be exactly 32 bytes, otherwise the field falls back to random bytes.
    auto decoded = decodeBase58Key(credentials.segmentVRHash, kVRHashSize);
    if (decoded) {
      std::copy(decoded->begin(), decoded->end(), field.begin());
      if (workID % kVRHashLogInterval == 1) {
        log::Debug("🔧 Sol_seed using segment_vr_hash {}... for epoch {}",
                   credentials.segmentVRHash.substr(0, 16), credentials.epoch);
      }
      return;
    }
    log::WithError(decoded.error())
        .Error("Failed to decode segment_vr_hash ({}), using random",
               base::Clip(credentials.segmentVRHash));
    FillRandomVRHash(field);
    return;
  }
  // Random bytes are used before the threshold epoch, or when no hash is set; the warning appears
  // only for threshold epochs, and then only on every tenth item.
  FillRandomVRHash(field);
  if (vr_hash_epoch && workID % kCredentialLogInterval == 1) {
    log::Warning("🔧 Sol_seed using random vr_hash for epoch {} (segment_vr_hash not available)",
                 credentials.epoch);
  }
}

// Copies the decoded key into `field`; on failure leaves it zero and gives why.
std::optional<base::Error> WriteKey(std::span<uint8_t> field, const std::string& keyBase58) {
  // The field's size sets the required length: 48 bytes for public keys and 96 for the proof of
  // possession.
  auto decoded = decodeBase58Key(keyBase58, field.size());
  if (!decoded) return decoded.error();
  std::copy(decoded->begin(), decoded->end(), field.begin());
  return std::nullopt;
}

std::vector<uint8_t> MakeSeed(const SeedCredentials& credentials, uint64_t workID) {
  // Zero-filled, so any key field whose decode fails stays zero.
  std::vector<uint8_t> seed(kSolSeedSize, 0);
  const std::span<uint8_t> bytes(seed);
  WriteEpoch(bytes, credentials.epoch);
  WriteVRHash(bytes.subspan(kVRHashOffset, kVRHashSize), credentials, workID);

  if (auto failed =
          WriteKey(bytes.subspan(kSignerPKOffset, kPublicKeySize), credentials.signerPK)) {
    log::WithError(*failed).Error("Failed to decode signer PK ({})",
                                  base::Clip(credentials.signerPK));
  }
  if (auto failed = WriteKey(bytes.subspan(kSignerPOPOffset, kPOPSize), credentials.signerPOP)) {
    log::WithError(*failed).Error("Failed to decode signer POP ({})",
                                  Shorten(credentials.signerPOP, 8));
  }
  if (auto failed =
          WriteKey(bytes.subspan(kComputorPKOffset, kPublicKeySize), credentials.computorPK)) {
    log::WithError(*failed).Error("Failed to decode computor PK ({})",
                                  base::Clip(credentials.computorPK));
  }
  // The random nonce, in bytes 228 to 239, makes seeds built from identical credentials differ.
  if (auto filled = crypto::FillRandom(bytes.subspan(kNonceOffset, kNonceSize)); !filled) {
    log::WithError(filled.error()).Error("Failed to generate random nonce");
  }
  return seed;
}

}  // namespace

base::Result<std::vector<uint8_t>> decodeBase58Key(const std::string& keyBase58,
                                                   size_t expectedLen) {
  // There are two kinds of failure: text that is not valid Base58 (wrapped), and a decoded length
  // that does not match, as in "expected 48 bytes, got 32".
  auto decoded = crypto::DecodeBase58(keyBase58);
  if (!decoded)
    return base::Fail(base::Error::Wrap("failed to decode base58 key", decoded.error()));
  if (decoded->size() != expectedLen) {
    return base::Fail(
        fmt::format("invalid key length: expected {} bytes, got {}", expectedLen, decoded->size()));
  }
  return std::move(*decoded);
}

WorkGeneratorFunc CreateMiningWorkGeneratorFunc(std::shared_ptr<const MiningConfig> config) {
  // Every copy of the returned function shares this counter, so work IDs are unique across
  // workers; each new generator starts again at 1.
  auto counter = std::make_shared<std::atomic<uint64_t>>(0);
  return [config = std::move(config), counter]() -> std::optional<WorkItem> {
    const uint64_t work_id = counter->fetch_add(1) + 1;
    const bool diagnostic = work_id % kCredentialLogInterval == 1;
    const SeedCredentials credentials =
        config ? ReadCredentials(*config, diagnostic) : SeedCredentials{};
    return WorkItem{.SolSeed = MakeSeed(credentials, work_id), .WorkID = work_id};
  };
}

}  // namespace korvane::workerpool
