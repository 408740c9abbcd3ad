#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "crypto/matrix_stream.hpp"
#include "solver/constants.hpp"

namespace korvane::solverprogram {

// Tensor C: 16 × 16 products, row after row.
using Tensor = std::array<int32_t, solver::MatrixRows * solver::MatrixCols>;

// C = A·B for the matrices of a matrix stream (A: 16 × 50,240 unsigned
// bytes, then B: 50,240 × 16 signed bytes). Sums fit in 32 bits:
// 50,240 × 255 × 128 < 2^31.
void MultiplyMatrices(std::span<const uint8_t, crypto::kMatrixStreamSize> stream, Tensor& c);

// The tensor as a solution carries it: signed 32-bit little-endian values.
std::array<uint8_t, solver::TensorCSize> TensorBytes(const Tensor& c);

}  // namespace korvane::solverprogram
