/*
 * Tests ComputeSeedProduct and AccumulateProductTile at every SIMD level this machine supports.
 * The results are compared with the tensors in the vector solutions, with a scalar textbook
 * product built from the Blake3 stream, and with hand-built tiles. The last test pins the byte
 * layout produced by TensorBytes.
 */
#include "solver/seed_product.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "crypto/blake3.hpp"
#include "crypto/hex.hpp"
#include "support/simd_levels.hpp"
#include "support/vectors.hpp"

namespace korvane::solver {
namespace {

using Seed = std::array<uint8_t, SolSeedSize>;

// C as a solution carries it: signed 32-bit little-endian, row after row.
Tensor TensorFromBytes(std::span<const uint8_t> bytes) {
  Tensor c;
  for (size_t n = 0; n < c.size(); ++n) {
    const uint8_t* p = bytes.data() + 4 * n;
    // Byte 3 is widened to uint32 before the 24-bit shift so a set high bit does not shift into
    // int's sign bit; the cast then reads it as signed, for example fe ff ff ff gives −2.
    c[n] = static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
  }
  return c;
}

// The reference: the library's own stream and the textbook product.
Tensor ReferenceProduct(const Seed& seed) {
  crypto::Blake3Hasher hasher;
  hasher.Update(seed);
  base::Bytes stream(crypto::kMatrixStreamSize);
  // The first kMatrixASize bytes of the stream are A, unsigned and row-major over MatrixKDim. The
  // bytes after them are B, read as signed, with MatrixCols per depth row.
  hasher.Finalize(stream);
  Tensor c{};
  for (size_t i = 0; i < MatrixRows; ++i) {
    for (size_t j = 0; j < MatrixCols; ++j) {
      // Summed in 64 bits and narrowed to int32 at the end.
      int64_t sum = 0;
      for (size_t k = 0; k < MatrixKDim; ++k) {
        sum += int64_t{stream[i * MatrixKDim + k]} *
               static_cast<int8_t>(stream[crypto::kMatrixASize + k * MatrixCols + j]);
      }
      c[i * MatrixCols + j] = static_cast<int32_t>(sum);
    }
  }
  return c;
}

class SeedProductTest : public ::testing::TestWithParam<base::SimdLevel> {};

TEST_P(SeedProductTest, GivesTheVectorSolutionsTensors) {
  for (const auto& vector : testing::TestVectors()["solutions"]) {
    const base::Bytes solution =
        crypto::DecodeHex(vector["solution_hex"].get<std::string>()).value();
    // The seed is the solution's first SolSeedSize bytes; the bytes after it are C as the solution
    // carries it.
    const auto seed = std::span<const uint8_t>(solution).first<SolSeedSize>();
    EXPECT_EQ(ComputeSeedProduct(seed, GetParam()),
              TensorFromBytes(std::span(solution).subspan(SolSeedSize)));
  }
}

TEST_P(SeedProductTest, MatchesTheTextbookProductOnRandomSeeds) {
  // A fixed seed keeps failures reproducible.
  std::mt19937_64 random(4);
  for (int n = 0; n < 3; ++n) {
    Seed seed;
    for (uint8_t& byte : seed) byte = static_cast<uint8_t>(random());
    EXPECT_EQ(ComputeSeedProduct(seed, GetParam()), ReferenceProduct(seed)) << "seed " << n;
  }
}

// Extreme entries catch sign and saturation faults that random bytes
// rarely reach: 255 · −128 summed over the whole depth is the most negative
// element a product can have, 255 · 127 the most positive.
TEST_P(SeedProductTest, ExtremeTilesSumExactlyOverTheWholeDepth) {
  for (const int8_t b : {int8_t{-128}, int8_t{127}}) {
    crypto::MatrixTile tile;
    std::memset(tile.a, 255, sizeof tile.a);
    std::memset(tile.b, b, sizeof tile.b);
    Tensor c{};
    // The expected value uses MatrixKDim, so this relies on kMatrixTileCount tiles of
    // kMatrixTileDepth making up the full depth.
    for (size_t index = 0; index < crypto::kMatrixTileCount; ++index) {
      AccumulateProductTile(tile, c, GetParam());
    }
    Tensor expected;
    // For example, with b = −128 each element is MatrixKDim · 255 · −128.
    expected.fill(static_cast<int32_t>(int64_t{MatrixKDim} * 255 * b));
    EXPECT_EQ(c, expected) << "B entries " << int{b};
  }
}

TEST_P(SeedProductTest, TilesPlaceEveryElement) {
  // Distinct small values show any mix-up of rows, columns or depth.
  crypto::MatrixTile tile;
  for (size_t i = 0; i < MatrixRows; ++i) {
    // Each row's values are offset by 16·i, and k mod 13 varies them along the depth.
    for (size_t k = 0; k < crypto::kMatrixTileDepth; ++k) tile.a[i][k] = static_cast<uint8_t>(i * 16 + k % 13);
  }
  for (size_t k = 0; k < crypto::kMatrixTileDepth; ++k) {
    for (size_t j = 0; j < MatrixCols; ++j) tile.b[k][j] = static_cast<int8_t>(int(k) - int(j) * 7);
  }
  Tensor expected{};
  for (size_t i = 0; i < MatrixRows; ++i) {
    for (size_t j = 0; j < MatrixCols; ++j) {
      for (size_t k = 0; k < crypto::kMatrixTileDepth; ++k) {
        // Plain int arithmetic on the tile's own entries gives the expected single-tile sum.
        expected[i * MatrixCols + j] += tile.a[i][k] * tile.b[k][j];
      }
    }
  }
  Tensor c{};
  AccumulateProductTile(tile, c, GetParam());
  EXPECT_EQ(c, expected);
}

// Each test runs once per level supported here and is named by SimdLevelParamName.
INSTANTIATE_TEST_SUITE_P(SupportedLevels, SeedProductTest, testing::SupportedSimdLevelParams(),
                         testing::SimdLevelParamName);

TEST(TensorBytesTest, AreSignedLittleEndianInRowOrder) {
  Tensor c{};
  c[0] = 0x01020304;
  // Element 17 starts at byte 17·4 = 68, and −2 is stored as fe ff ff ff.
  c[17] = -2;
  const auto bytes = TensorBytes(c);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4),
            (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 68, bytes.begin() + 72),
            (std::vector<uint8_t>{0xfe, 0xff, 0xff, 0xff}));
  // Reading the bytes back with the test's own decoder must give the same tensor.
  EXPECT_EQ(TensorFromBytes(bytes), c);
}

}  // namespace
}  // namespace korvane::solver
