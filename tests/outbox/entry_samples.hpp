#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "base/bytes.hpp"
#include "crypto/base58.hpp"
#include "crypto/pool_encryption.hpp"
#include "outbox/entry.hpp"

namespace korvane::outbox::testing {

// A well-formed entry; `n` makes its hash and its solution text its own.
inline Entry SampleEntry(int n, Tier tier = Tier::PoolShare, int64_t epoch = 300) {
  return Entry{
      .hash = fmt::format("{:064x}", n),
      .epoch = epoch,
      .tier = tier,
      .solutionBase58 = crypto::EncodeBase58(base::Bytes(crypto::SOLUTION_SIZE, static_cast<uint8_t>(n))),
      .foundAtMs = 1'700'000'000'000 + n,
      .attempts = 0,
      .workerId = 1,
  };
}

}  // namespace korvane::outbox::testing
