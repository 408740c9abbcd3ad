/*
 * Derives the solver's matrices from a seed's BLAKE3 extendable output, either as one contiguous
 * stream or one cache-sized tile at a time. Both paths build the same root node from the seed, so
 * a tile holds exactly the bytes GenerateMatrixStream writes at the matching positions of A and B.
 */
#include "crypto/matrix_stream.hpp"

#include <array>
#include <cstddef>

namespace korvane::crypto {
namespace {

static_assert(kMatrixSeedSize <= kBlake3ChunkSize, "a seed's root node is its only chunk");
// A tile is its 16 blocks of A, then its 16 blocks of B, nothing between.
static_assert(offsetof(MatrixTile, b) == sizeof(MatrixTile::a) &&
              sizeof(MatrixTile) == sizeof(MatrixTile::a) + sizeof(MatrixTile::b));

// A row of A is 50,240 bytes, or 785 blocks, so tile t of row r is block r·785 + t.
constexpr uint64_t kBlocksPerARow = kMatrixKDim / kBlake3BlockSize;                      // 785
constexpr uint64_t kFirstBBlock = kMatrixASize / kBlake3BlockSize;                       // 12,560
constexpr uint64_t kBBlocksPerTile = kMatrixTileDepth * kMatrixCols / kBlake3BlockSize;  // 16

// The optional is never empty here, because the seed size is fixed below the one-chunk limit
// asserted above.
Blake3XofRoot SeedRoot(std::span<const uint8_t, kMatrixSeedSize> seed) {
  return *MakeBlake3XofRoot(seed);
}

}  // namespace

void GenerateMatrixStream(std::span<const uint8_t, kMatrixSeedSize> seed,
                          std::span<uint8_t, kMatrixStreamSize> out, base::SimdLevel level) {
  ReadBlake3Xof(SeedRoot(seed), 0, out, level);
}

MatrixTileReader::MatrixTileReader(std::span<const uint8_t, kMatrixSeedSize> seed,
                                   base::SimdLevel level)
    : root_(SeedRoot(seed)), level_(level) {}

void MatrixTileReader::Read(size_t index, MatrixTile& tile) const {
  // Both halves of the tile in one call, so that every SIMD lane has work.
  std::array<uint64_t, kMatrixRows + kBBlocksPerTile> counters;
  // Example: tile 2 reads A blocks 2, 787, 1572 and so on, then B blocks 12,592 to 12,607.
  for (size_t row = 0; row < kMatrixRows; ++row) counters[row] = row * kBlocksPerARow + index;
  for (size_t n = 0; n < kBBlocksPerTile; ++n) {
    counters[kMatrixRows + n] = kFirstBBlock + index * kBBlocksPerTile + n;
  }
  // Writing straight into the tile relies on the layout assertion: the 16 A blocks fill a, and the
  // next 16 fill b.
  Blake3XofBlocks(root_, counters,
                  std::span(reinterpret_cast<uint8_t*>(&tile), sizeof(MatrixTile)), level_);
}

}  // namespace korvane::crypto
