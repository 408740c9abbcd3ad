#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/simd_level.hpp"
#include "crypto/matrix_stream.hpp"
#include "solver/constants.hpp"

namespace korvane::solver {

// Tensor C as numbers: 16 × 16, row after row.
using Tensor = std::array<int32_t, MatrixRows * MatrixCols>;

// C = A·B for the matrices that `seed` defines. The product is taken tile by
// tile while the matrix stream is produced, so neither matrix is ever held
// whole and the working set stays in the first-level cache. Sums fit in 32
// bits: 50,240 · 255 · 128 < 2^31. `level` must be supported by the CPU;
// SSE4.1 has no product code of its own and multiplies portably beside its
// SSE4.1 stream.
Tensor ComputeSeedProduct(std::span<const uint8_t, SolSeedSize> seed,
                          base::SimdLevel level = base::BestSimdLevel());

// Adds tile.a · tile.b (16 × 64 times 64 × 16) to `c`: one step of the
// product above.
void AccumulateProductTile(const crypto::MatrixTile& tile, Tensor& c,
                           base::SimdLevel level = base::BestSimdLevel());

// The tensor as a solution carries it: signed 32-bit little-endian values.
std::array<uint8_t, TensorCSize> TensorBytes(const Tensor& c);

}  // namespace korvane::solver
