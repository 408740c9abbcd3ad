/*
 * Checks MultiplyMatrices against the vector tensors and at extreme entry values, and checks the
 * byte layout TensorBytes gives C. The product reads A and B from one matrix stream generated from
 * a seed.
 */
#include "solver/matrix_product.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "vector_seeds.hpp"

namespace korvane::solverprogram {
namespace {

TEST(MatrixProductTest, GivesTheTensorOfEveryVectorSolution) {
  std::vector<uint8_t> stream(crypto::kMatrixStreamSize);
  for (const auto& vector : testing::TestVectors()["solutions"]) {
    crypto::GenerateMatrixStream(VectorSeed(vector),
                                 std::span<uint8_t, crypto::kMatrixStreamSize>(stream));
    Tensor c;
    MultiplyMatrices(std::span<const uint8_t, crypto::kMatrixStreamSize>(stream), c);
    const base::Bytes solution = VectorSolution(vector);
    const auto bytes = TensorBytes(c);
    // The product's bytes must equal the solution's bytes after the seed.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), solution.begin() + solver::SolSeedSize));
  }
}

// Extreme entries: A all 255 and B all -128 give the most negative sums,
// which must not overflow.
TEST(MatrixProductTest, ExtremeEntriesStayWithinThirtyTwoBits) {
  // Every B byte is 0x80, read as -128; the first kMatrixASize bytes, which are A, are then set to
  // 255.
  std::vector<uint8_t> stream(crypto::kMatrixStreamSize, 0x80);
  std::fill_n(stream.begin(), crypto::kMatrixASize, 0xff);
  Tensor c;
  MultiplyMatrices(std::span<const uint8_t, crypto::kMatrixStreamSize>(stream), c);
  // Each element sums MatrixKDim products of 255 and -128.
  for (int32_t value : c) EXPECT_EQ(value, -255 * 128 * static_cast<int32_t>(solver::MatrixKDim));
}

TEST(MatrixProductTest, TensorBytesAreLittleEndianInRowOrder) {
  Tensor c{};
  c[0] = 0x01020304;
  c[17] = -2;
  const auto bytes = TensorBytes(c);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4),
            (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01}));
  // Element 17 starts at byte 17 × 4 = 68, and -2 is fe ff ff ff.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 68, bytes.begin() + 72),
            (std::vector<uint8_t>{0xfe, 0xff, 0xff, 0xff}));
}

}  // namespace
}  // namespace korvane::solverprogram
