#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane::crypto {

// A work seed defines two matrices through BLAKE3's extendable output:
// A, 16 × 50,240 unsigned bytes, then B, 50,240 × 16 signed bytes, each
// stored row after row. A solution's tensor C must equal A·B.
inline constexpr size_t kMatrixSeedSize = 240;
inline constexpr size_t kMatrixRows = 16;     // rows of A and of C
inline constexpr size_t kMatrixCols = 16;     // columns of B and of C
inline constexpr size_t kMatrixKDim = 50240;  // columns of A, rows of B
inline constexpr size_t kMatrixASize = kMatrixRows * kMatrixKDim;
inline constexpr size_t kMatrixBSize = kMatrixKDim * kMatrixCols;
inline constexpr size_t kMatrixStreamSize = kMatrixASize + kMatrixBSize;  // 1,607,680

// Writes the matrix stream of `seed`: the first kMatrixStreamSize bytes of
// the BLAKE3 extendable output (plain mode) of the seed. Bytes
// [0, kMatrixASize) are A, the rest B. Shared by solution validation and
// the solver program, which must produce identical matrices.
void GenerateMatrixStream(std::span<const uint8_t, kMatrixSeedSize> seed,
                          std::span<uint8_t, kMatrixStreamSize> out);

}  // namespace korvane::crypto
