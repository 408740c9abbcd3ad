/*
 * Computes tensor C = A·B for a seed. It reads the matrix stream tile by tile and adds each tile's
 * product into a 16×16 int32 accumulator, using a kernel chosen by SIMD level, then serialises the
 * result little-endian. The same level picks both the stream reader and the kernel.
 */
#include "solver/seed_product.hpp"

#include "solver/product_tile_kernels.hpp"

namespace korvane::solver {
namespace {

using TileKernel = void (*)(const crypto::MatrixTile&, int32_t*);

// A plain triple loop that accumulates the same per-tile sums as the vector kernels, one
// multiply-add per element.
void AccumulateTilePortable(const crypto::MatrixTile& tile, int32_t* c) {
  for (size_t i = 0; i < MatrixRows; ++i) {
    int32_t* row = c + i * MatrixCols;
    for (size_t k = 0; k < crypto::kMatrixTileDepth; ++k) {
      const int32_t a = tile.a[i][k];
      for (size_t j = 0; j < MatrixCols; ++j) row[j] += a * tile.b[k][j];
    }
  }
}

// SSE4.1 and portable share the scalar loop, and any enumerator the switch does not return on
// falls through to it as well.
TileKernel KernelFor(base::SimdLevel level) {
  switch (level) {
    case base::SimdLevel::kAvx512:
      return product_kernels::AccumulateTileAvx512;
    case base::SimdLevel::kAvx2:
      return product_kernels::AccumulateTileAvx2;
    case base::SimdLevel::kSse41:
    case base::SimdLevel::kPortable:
      break;
  }
  return AccumulateTilePortable;
}

}  // namespace

Tensor ComputeSeedProduct(std::span<const uint8_t, SolSeedSize> seed, base::SimdLevel level) {
  const crypto::MatrixTileReader reader(seed, level);
  const TileKernel accumulate = KernelFor(level);
  crypto::MatrixTile tile;
  Tensor c{};
  for (size_t index = 0; index < crypto::kMatrixTileCount; ++index) {
    // Read overwrites the one tile buffer each time, so the loop needs no more memory than a
    // single tile.
    reader.Read(index, tile);
    accumulate(tile, c.data());
  }
  return c;
}

void AccumulateProductTile(const crypto::MatrixTile& tile, Tensor& c, base::SimdLevel level) {
  KernelFor(level)(tile, c.data());
}

std::array<uint8_t, TensorCSize> TensorBytes(const Tensor& c) {
  std::array<uint8_t, TensorCSize> bytes;
  for (size_t n = 0; n < c.size(); ++n) {
    // The value goes through uint32 first so the shifts are defined for negative sums; for
    // example, -2 becomes 0xFFFFFFFE, giving the bytes FE FF FF FF.
    const auto value = static_cast<uint32_t>(c[n]);
    for (size_t byte = 0; byte < 4; ++byte) {
      bytes[4 * n + byte] = static_cast<uint8_t>(value >> (8 * byte));
    }
  }
  return bytes;
}

}  // namespace korvane::solver
