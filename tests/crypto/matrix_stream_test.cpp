/*
 * Checks that the matrix stream generated from a seed equals the BLAKE3 output of that seed at
 * each supported SIMD level. It also checks that MatrixTileReader cuts the same bytes into tiles.
 * The stream holds matrix A first and matrix B after it. A tile pairs a column band of A with the
 * matching row band of B.
 */
#include "crypto/matrix_stream.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/bytes.hpp"
#include "crypto/blake3.hpp"
#include "support/simd_levels.hpp"

namespace korvane::crypto {
namespace {

using Seed = std::array<uint8_t, kMatrixSeedSize>;

Seed RandomSeed(std::mt19937_64& random) {
  Seed seed;
  for (uint8_t& byte : seed) byte = static_cast<uint8_t>(random());
  return seed;
}

// The library's one-block-at-a-time output of the whole stream.
base::Bytes LibraryStream(const Seed& seed) {
  Blake3Hasher hasher;
  hasher.Update(seed);
  base::Bytes stream(kMatrixStreamSize);
  hasher.Finalize(stream);
  return stream;
}

class MatrixStreamTest : public ::testing::TestWithParam<base::SimdLevel> {};

TEST_P(MatrixStreamTest, StreamAndTilesMatchTheLibraryOnRandomSeeds) {
  std::mt19937_64 random(3);
  base::Bytes stream(kMatrixStreamSize);
  MatrixTile tile;
  for (int n = 0; n < 4; ++n) {
    const Seed seed = RandomSeed(random);
    const base::Bytes expected = LibraryStream(seed);
    GenerateMatrixStream(seed, std::span<uint8_t, kMatrixStreamSize>(stream), GetParam());
    ASSERT_EQ(stream, expected) << "seed " << n;

    const MatrixTileReader reader(seed, GetParam());
    // Reads the first two tiles, a random one and the last, so both ends of the stream are
    // covered.
    for (const size_t index : {size_t{0}, size_t{1}, random() % kMatrixTileCount,
                               kMatrixTileCount - 1}) {
      reader.Read(index, tile);
      for (size_t i = 0; i < kMatrixRows; ++i) {
        for (size_t k = 0; k < kMatrixTileDepth; ++k) {
          // A is stored row by row, kMatrixKDim bytes per row. The tile index picks the band of
          // kMatrixTileDepth columns starting at index * kMatrixTileDepth.
          ASSERT_EQ(tile.a[i][k], expected[i * kMatrixKDim + index * kMatrixTileDepth + k])
              << "tile " << index << " A[" << i << "][" << k << "]";
        }
      }
      // B begins after A's kMatrixASize bytes. Each tile's rows of B are contiguous:
      // kMatrixTileDepth rows of kMatrixCols bytes.
      const size_t bOffset = kMatrixASize + index * kMatrixTileDepth * kMatrixCols;
      for (size_t k = 0; k < kMatrixTileDepth; ++k) {
        for (size_t j = 0; j < kMatrixCols; ++j) {
          // tile.b holds a type other than uint8_t, so each element is cast back to a byte before
          // comparing.
          ASSERT_EQ(static_cast<uint8_t>(tile.b[k][j]), expected[bOffset + k * kMatrixCols + j])
              << "tile " << index << " B[" << k << "][" << j << "]";
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SupportedLevels, MatrixStreamTest, testing::SupportedSimdLevelParams(),
                         testing::SimdLevelParamName);

}  // namespace
}  // namespace korvane::crypto
