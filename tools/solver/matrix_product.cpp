/*
 * Computes the 16 × 16 int32 product of a matrix stream's two matrices and turns it into the
 * little-endian byte form a solution carries.
 */
#include "solver/matrix_product.hpp"

#include <algorithm>

namespace korvane::solverprogram {

using solver::MatrixCols;
using solver::MatrixKDim;
using solver::MatrixRows;

void MultiplyMatrices(std::span<const uint8_t, crypto::kMatrixStreamSize> stream, Tensor& c) {
  const uint8_t* a = stream.data();
  // B starts right after A's kMatrixASize bytes, and its bytes are read as signed.
  const auto* b = reinterpret_cast<const int8_t*>(stream.data() + crypto::kMatrixASize);
  for (size_t i = 0; i < MatrixRows; ++i) {
    // Row i of C gathers row k of B scaled by A[i][k]; walking k keeps both
    // reads sequential.
    std::array<int32_t, MatrixCols> row{};
    // Each row of C is summed in a local array and copied into C only when complete.
    const uint8_t* a_row = a + i * MatrixKDim;
    for (size_t k = 0; k < MatrixKDim; ++k) {
      const int32_t scale = a_row[k];
      const int8_t* b_row = b + k * MatrixCols;
      for (size_t j = 0; j < MatrixCols; ++j) row[j] += scale * b_row[j];
    }
    std::copy(row.begin(), row.end(), c.begin() + static_cast<ptrdiff_t>(i * MatrixCols));
  }
}

std::array<uint8_t, solver::TensorCSize> TensorBytes(const Tensor& c) {
  std::array<uint8_t, solver::TensorCSize> bytes;
  for (size_t n = 0; n < c.size(); ++n) {
    // Casting to uint32 keeps the two's-complement bits, so -1 becomes FF FF FF FF and 258 becomes
    // 02 01 00 00 from byte 0 upward.
    const auto value = static_cast<uint32_t>(c[n]);
    for (size_t byte = 0; byte < 4; ++byte)
      bytes[4 * n + byte] = static_cast<uint8_t>(value >> (8 * byte));
  }
  return bytes;
}

}  // namespace korvane::solverprogram
