#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "crypto/pool_encryption.hpp"
#include "localpool/credentials.hpp"

namespace korvane::localpool {

// How the pool answers one submitted solution.
enum class Verdict {
  ShareCredited,        // a valid pool share of the current epoch
  NetworkSolution,      // a valid network solution of the current epoch
  NotTrainer,           // the pool was told to refuse as a node that is no longer trainer
  EpochMismatch,        // the seed names another epoch
  InvalidSolution,      // undecodable, wrong size, or failing validation
  BelowPoolDifficulty,  // a valid local share, which the pool does not take
  Duplicate,            // a solution the pool has credited already
};

// The verdict's name in the pool's log records and counters.
std::string_view VerdictName(Verdict verdict);
// The answer's `error` member: empty when accepted, "not_trainer",
// "duplicate" or "invalid_solution" otherwise.
std::string_view WireError(Verdict verdict);
// True for the verdicts that credit the solution.
bool Credits(Verdict verdict);

struct Judgement {
  Verdict verdict = Verdict::InvalidSolution;
  std::string message;                     // the answer's message
  std::string tier;                        // empty when the solution was not classified
  std::optional<uint32_t> solution_epoch;  // from the seed, once decrypted
  base::Bytes solution;                    // decrypted; empty when it could not be decrypted
  std::string solution_hash;               // BLAKE3 of the decrypted solution, hex; names it
  std::string hash_prefix;                 // first 8 bytes of the solution hash, hex
  double difficulty = 0;
  bool credentials_match = false;  // the seed carries the credentials handed out for the epoch
  std::string tx_hash;             // accepted network solutions only
};

// Turns the judgement of a solution credited before into the duplicate
// refusal; what the solution is stays for the log.
void RefuseAsDuplicate(Judgement& judgement);

// Decrypts a submitted solution with the pool's secret, validates it with the
// miner's own rules and decides the answer.
class SubmissionJudge {
 public:
  explicit SubmissionJudge(std::shared_ptr<const crypto::PoolEncryption> encryption)
      : encryption_(std::move(encryption)) {}

  // `not_trainer`: refuse as "not_trainer" whatever the solution is (it is
  // still examined, so the log shows what was refused).
  Judgement Judge(std::string_view solution_base58, const EpochCredentials& current,
                  bool not_trainer) const;

 private:
  std::shared_ptr<const crypto::PoolEncryption> encryption_;
};

}  // namespace korvane::localpool
