#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/simd_level.hpp"
#include "crypto/blake3_xof.hpp"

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
                          std::span<uint8_t, kMatrixStreamSize> out,
                          base::SimdLevel level = base::BestSimdLevel());

// The matrices in tiles small enough for the first-level cache: tile t holds
// columns 64·t .. 64·t + 63 of A and the matching 64 rows of B. A row of A
// is exactly 785 output blocks and four rows of B are one, so a tile is 16
// whole blocks of A (one per row) and 16 consecutive blocks of B.
inline constexpr size_t kMatrixTileDepth = kBlake3BlockSize;
inline constexpr size_t kMatrixTileCount = kMatrixKDim / kMatrixTileDepth;  // 785
static_assert(kMatrixKDim % kMatrixTileDepth == 0);
static_assert(kMatrixTileDepth * kMatrixCols == kMatrixRows * kBlake3BlockSize);

struct MatrixTile {
  alignas(64) uint8_t a[kMatrixRows][kMatrixTileDepth];  // a[i][k] = A[i][64·t + k]
  alignas(64) int8_t b[kMatrixTileDepth][kMatrixCols];   // b[k][j] = B[64·t + k][j]
};

// Reads a seed's matrices tile by tile, straight from the extendable
// output, so a consumer never holds the 1.6 MB stream.
class MatrixTileReader {
 public:
  MatrixTileReader(std::span<const uint8_t, kMatrixSeedSize> seed,
                   base::SimdLevel level = base::BestSimdLevel());

  // Fills `tile` with tile number `index` (below kMatrixTileCount).
  void Read(size_t index, MatrixTile& tile) const;

 private:
  Blake3XofRoot root_;
  base::SimdLevel level_;
};

}  // namespace korvane::crypto
