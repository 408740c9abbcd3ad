/*
 * Judges one submitted solution. Judge decodes the Base58 text and takes EncryptForPool's output
 * as the plaintext solution. Examine then records the solution's seed epoch, whether its seed
 * matches the credentials, its BLAKE3 name, its validation results and a provisional verdict.
 * Decide applies the overriding refusals: not-trainer first, then a wrong epoch, and finally the
 * success message and, for network solutions, a SHA-256 transaction hash. When decoding or
 * decryption fails, Examine is skipped, so the verdict stays InvalidSolution, but Decide still
 * runs. The remaining functions map verdicts to names and wire errors, and RefuseAsDuplicate
 * rewrites a finished judgement.
 */
#include "localpool/submission_judge.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "crypto/base58.hpp"
#include "crypto/blake3.hpp"
#include "crypto/hex.hpp"
#include "crypto/sha256.hpp"
#include "solver/validation.hpp"

namespace korvane::localpool {
namespace {

// 8 bytes become 16 hex digits in hash_prefix.
constexpr size_t kHashPrefixSize = 8;

// Decodes the expected Base58 value and compares it byte for byte with the seed at offset; a value
// that fails to decode, or would run past SolSeedSize, never matches.
bool SeedFieldIs(std::span<const uint8_t> solution, size_t offset, const std::string& base58) {
  auto expected = crypto::DecodeBase58(base58);
  return expected && offset + expected->size() <= solver::SolSeedSize &&
         std::equal(expected->begin(), expected->end(), solution.begin() + offset);
}

// All four fields must match, and evaluation stops at the first mismatch.
bool CarriesCredentials(std::span<const uint8_t> solution, const EpochCredentials& current) {
  return SeedFieldIs(solution, kSeedVRHashOffset, current.segment_vr_hash) &&
         SeedFieldIs(solution, kSeedSignerPKOffset, current.signer_pk) &&
         SeedFieldIs(solution, kSeedSignerPOPOffset, current.signer_pop) &&
         SeedFieldIs(solution, kSeedComputorPKOffset, current.computor_pk);
}

// Fills everything the decrypted solution tells, without deciding.
void Examine(Judgement& judgement, const EpochCredentials& current) {
  const auto& solution = judgement.solution;
  judgement.solution_epoch = SeedEpoch(solution);
  judgement.credentials_match = CarriesCredentials(solution, current);
  judgement.solution_hash = crypto::EncodeHex(crypto::Blake3Hash({solution}));
  // Of the 64-digit hex BLAKE3 name, the first 16 digits are kept.
  judgement.hash_prefix = judgement.solution_hash.substr(0, 2 * kHashPrefixSize);
  auto [validation, error] = solver::ValidateDecryptedSolution(solution);
  judgement.difficulty = validation.Difficulty;
  judgement.tier = validation.SolutionType;
  if (!validation.IsValid) {
    judgement.verdict = Verdict::InvalidSolution;
    // A structured error's text is preferred over the validation's own error string.
    judgement.message = error ? error->Text() : validation.Error;
  } else if (validation.SolutionType == solver::kPoolShare) {
    judgement.verdict = Verdict::ShareCredited;
  } else if (validation.SolutionType == solver::kNetworkSolution) {
    judgement.verdict = Verdict::NetworkSolution;
  } else {
    // Any valid solution that is neither a pool share nor a network solution ends here.
    judgement.verdict = Verdict::BelowPoolDifficulty;
    judgement.message = "solution is a local share: the pool takes at least 20 leading zero bits";
  }
}

void Decide(Judgement& judgement, const EpochCredentials& current, bool not_trainer) {
  // not_trainer overrides every verdict, including an undecodable solution, and it keeps Examine's
  // fields for the log.
  if (not_trainer) {
    judgement.verdict = Verdict::NotTrainer;
    judgement.message = "node is no longer the trainer for this epoch";
    return;
  }
  const auto current_epoch = static_cast<uint32_t>(current.epoch);
  // Without a seed epoch, as when decryption failed, there is no epoch test.
  if (judgement.solution_epoch && *judgement.solution_epoch != current_epoch) {
    // The miner's pool manager reads both epochs back out of this text.
    judgement.verdict = Verdict::EpochMismatch;
    judgement.message = fmt::format("Solution epoch {} does not match current epoch {}",
                                    *judgement.solution_epoch, current.epoch);
    return;
  }
  // Only the two crediting verdicts get this message; every other verdict keeps the message
  // Examine or Judge set.
  if (Credits(judgement.verdict)) {
    judgement.message = "Solution submitted successfully";
  }
  if (judgement.verdict == Verdict::NetworkSolution) {
    auto digest = crypto::Sha256Hash({judgement.solution});
    // If hashing fails, tx_hash stays empty even for an accepted network solution.
    if (digest) judgement.tx_hash = crypto::EncodeHex(*digest);
  }
}

}  // namespace

std::string_view VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::ShareCredited:
      return "share_credited";
    case Verdict::NetworkSolution:
      return "network_solution_accepted";
    case Verdict::NotTrainer:
      return "not_trainer";
    case Verdict::EpochMismatch:
      return "epoch_mismatch";
    case Verdict::InvalidSolution:
      return "invalid_solution";
    case Verdict::BelowPoolDifficulty:
      return "below_pool_difficulty";
    case Verdict::Duplicate:
      return "duplicate";
  }
  // Reached only for a value outside the listed enumerators, such as a cast integer.
  return "unknown";
}

std::string_view WireError(Verdict verdict) {
  switch (verdict) {
    case Verdict::ShareCredited:
    case Verdict::NetworkSolution:
      return "";
    case Verdict::NotTrainer:
      return "not_trainer";
    case Verdict::Duplicate:
      return "duplicate";
    // EpochMismatch, InvalidSolution and BelowPoolDifficulty all answer "invalid_solution".
    default:
      return "invalid_solution";
  }
}

bool Credits(Verdict verdict) {
  return verdict == Verdict::ShareCredited || verdict == Verdict::NetworkSolution;
}

void RefuseAsDuplicate(Judgement& judgement) {
  judgement.verdict = Verdict::Duplicate;
  judgement.message = "Solution already submitted";
  // Clearing tx_hash keeps a repeated network solution from carrying a transaction hash; epoch,
  // hash and tier stay as they were.
  judgement.tx_hash.clear();
}

Judgement SubmissionJudge::Judge(std::string_view solution_base58, const EpochCredentials& current,
                                 bool not_trainer) const {
  Judgement judgement;
  auto ciphertext = crypto::DecodeBase58(solution_base58);
  if (!ciphertext) {
    judgement.message = fmt::format("solution is not Base58 text: {}", ciphertext.error());
  } else if (auto plain = encryption_->EncryptForPool(*ciphertext); !plain) {
    judgement.message = plain.error().Text();
  } else {
    judgement.solution = std::move(*plain);
    Examine(judgement, current);
  }
  // Runs on every path, so a not-trainer or epoch refusal overrides even a decode failure's
  // verdict.
  Decide(judgement, current, not_trainer);
  return judgement;
}

}  // namespace korvane::localpool
