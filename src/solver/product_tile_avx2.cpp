// Compiled with AVX2 enabled; reached only through the run-time dispatch.
#include <immintrin.h>

#include <cstring>

#include "solver/product_tile_kernels.hpp"

namespace korvane::solver::product_kernels {
namespace {

constexpr size_t kPairs = crypto::kMatrixTileDepth / 2;
constexpr int kRowsAtOnce = 4;  // rows of C whose sums stay in registers

}  // namespace

void AccumulateTileAvx2(const crypto::MatrixTile& tile, int32_t* c) {
  static_assert(crypto::kMatrixRows == 16 && crypto::kMatrixCols == 16);
  // AVX2 has no exact unsigned-by-signed byte product (the byte form
  // saturates at 16 bits), so both sides are widened to 16 bits and
  // multiplied in pairs: each 32-bit lane adds A[i][k]·B[k][j] and
  // A[i][k+1]·B[k+1][j].
  //
  // b_pairs[p][h], lane j: B[2p][8h + j] and B[2p + 1][8h + j].
  __m256i b_pairs[kPairs][2];
  for (size_t p = 0; p < kPairs; ++p) {
    const __m128i even = _mm_load_si128(reinterpret_cast<const __m128i*>(tile.b[2 * p]));
    const __m128i odd = _mm_load_si128(reinterpret_cast<const __m128i*>(tile.b[2 * p + 1]));
    b_pairs[p][0] = _mm256_cvtepi8_epi16(_mm_unpacklo_epi8(even, odd));
    b_pairs[p][1] = _mm256_cvtepi8_epi16(_mm_unpackhi_epi8(even, odd));
  }
  // a_wide[i][k] = A[i][k] as 16 bits, so a pair is one 32-bit load.
  alignas(32) uint16_t a_wide[crypto::kMatrixRows][crypto::kMatrixTileDepth];
  for (size_t i = 0; i < crypto::kMatrixRows; ++i) {
    for (size_t q = 0; q < crypto::kMatrixTileDepth; q += 16) {
      const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(&tile.a[i][q]));
      _mm256_store_si256(reinterpret_cast<__m256i*>(&a_wide[i][q]), _mm256_cvtepu8_epi16(bytes));
    }
  }

  for (size_t i0 = 0; i0 < crypto::kMatrixRows; i0 += kRowsAtOnce) {
    __m256i sums[kRowsAtOnce][2];
    for (int r = 0; r < kRowsAtOnce; ++r) {
      for (int h = 0; h < 2; ++h) {
        sums[r][h] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 16 * (i0 + r) + 8 * h));
      }
    }
    for (size_t p = 0; p < kPairs; ++p) {
      for (int r = 0; r < kRowsAtOnce; ++r) {
        int32_t a_pair;
        std::memcpy(&a_pair, &a_wide[i0 + r][2 * p], sizeof a_pair);
        const __m256i a = _mm256_set1_epi32(a_pair);
        sums[r][0] = _mm256_add_epi32(sums[r][0], _mm256_madd_epi16(a, b_pairs[p][0]));
        sums[r][1] = _mm256_add_epi32(sums[r][1], _mm256_madd_epi16(a, b_pairs[p][1]));
      }
    }
    for (int r = 0; r < kRowsAtOnce; ++r) {
      for (int h = 0; h < 2; ++h) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(c + 16 * (i0 + r) + 8 * h), sums[r][h]);
      }
    }
  }
}

}  // namespace korvane::solver::product_kernels
