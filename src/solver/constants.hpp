#pragma once

#include <cstddef>
#include <string_view>

#include "crypto/matrix_stream.hpp"
#include "crypto/pool_encryption.hpp"

namespace korvane::solver {

// Sizes of the proof of work. A solution is the 240-byte work seed followed
// by tensor C, 16 × 16 signed 32-bit little-endian integers in row order.
inline constexpr size_t SolSeedSize = 240;
inline constexpr size_t TensorCSize = 1024;
inline constexpr size_t SolutionSize = SolSeedSize + TensorCSize;
inline constexpr size_t MatrixRows = crypto::kMatrixRows;
inline constexpr size_t MatrixCols = crypto::kMatrixCols;
inline constexpr size_t MatrixKDim = crypto::kMatrixKDim;
inline constexpr size_t HashSize = 32;
inline constexpr size_t DifficultyHashBytes = 8;

static_assert(SolSeedSize == crypto::kMatrixSeedSize);
static_assert(TensorCSize == MatrixRows * MatrixCols * sizeof(int32_t));
static_assert(SolutionSize == crypto::SOLUTION_SIZE);

// Solution types, by the leading zero bits of the solution's hash.
inline constexpr std::string_view kNetworkSolution = "network_solution";  // 24 or more
inline constexpr std::string_view kPoolShare = "pool_share";              // 20 to 23
inline constexpr std::string_view kLocalShare = "local_share";            // 16 to 19

}  // namespace korvane::solver
