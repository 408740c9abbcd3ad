#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::outbox {

// The solutions the pool is sent, in the order they go out first.
enum class Tier { NetworkSolution, PoolShare };

// "network_solution" or "pool_share".
std::string_view TierName(Tier tier);

// One solution waiting for the pool's definite answer: what it takes to send
// it again, in this process or the next.
struct Entry {
  // BLAKE3 of the decrypted solution as 64 lower-case hex digits: the
  // solution's identity, and its file name.
  std::string hash;
  int64_t epoch = 0;  // the epoch its seed names
  Tier tier = Tier::PoolShare;
  // The Base58 text submitted: the solution encrypted for the pool.
  std::string solutionBase58;
  int64_t foundAtMs = 0;  // when it was found, Unix time in milliseconds
  int64_t attempts = 0;   // submissions made so far
  int workerId = 0;       // the worker that found it
};

// True for 64 lower-case hex digits.
bool IsSolutionHash(std::string_view text);

// The entry as one JSON document.
std::string EncodeEntry(const Entry& entry);

// An entry from its JSON document, every field checked: the hash, an epoch
// above 0, a known tier, Base58 text of a whole solution, and counts that
// are not negative. Members it does not know are ignored.
base::Result<Entry> DecodeEntry(std::string_view text);

}  // namespace korvane::outbox
