#pragma once

#include <algorithm>
#include <string>

#include "common/attempt_search.hpp"
#include "crypto/hex.hpp"
#include "support/vectors.hpp"

namespace korvane::solverprogram {

// The plain solution of a test vector.
inline base::Bytes VectorSolution(const nlohmann::json& vector) {
  return crypto::DecodeHex(vector["solution_hex"].get<std::string>()).value();
}

// Tensor C of a test vector's solution.
inline solver::Tensor VectorProduct(const nlohmann::json& vector) {
  const base::Bytes solution = VectorSolution(vector);
  solver::Tensor c;
  for (size_t n = 0; n < c.size(); ++n) {
    const uint8_t* bytes = solution.data() + solver::SolSeedSize + 4 * n;
    c[n] = static_cast<int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                                static_cast<uint32_t>(bytes[3]) << 24);
  }
  return c;
}

inline Seed VectorSeed(const nlohmann::json& vector) {
  const base::Bytes solution = VectorSolution(vector);
  Seed seed;
  std::copy_n(solution.begin(), seed.size(), seed.begin());
  return seed;
}

// The seed `steps` attempts before `seed` in the nonce walk, so that
// attempt `steps` from it is `seed` again.
inline Seed SeedStepsBefore(const Seed& seed, uint64_t steps) {
  Seed earlier = seed;
  uint64_t borrow = steps;
  for (size_t i = kNonceOffset; i < kNonceOffset + kNonceSize && borrow != 0; ++i) {
    const int64_t difference = int64_t{earlier[i]} - static_cast<int64_t>(borrow & 0xff);
    earlier[i] = static_cast<uint8_t>(difference);
    borrow = (borrow >> 8) + (difference < 0 ? 1 : 0);
  }
  return earlier;
}

}  // namespace korvane::solverprogram
