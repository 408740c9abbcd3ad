/*
 * Reads a shared test vector's solution bytes and the seed at their start.
 */
#pragma once

#include <algorithm>
#include <string>

#include "crypto/hex.hpp"
#include "solver/attempt_search.hpp"
#include "support/vectors.hpp"

namespace korvane::solverprogram {

// The plain solution of a test vector.
inline base::Bytes VectorSolution(const nlohmann::json& vector) {
  return crypto::DecodeHex(vector["solution_hex"].get<std::string>()).value();
}

// The seed is the first seed.size() bytes of the solution.
inline Seed VectorSeed(const nlohmann::json& vector) {
  const base::Bytes solution = VectorSolution(vector);
  Seed seed;
  std::copy_n(solution.begin(), seed.size(), seed.begin());
  return seed;
}

}  // namespace korvane::solverprogram
