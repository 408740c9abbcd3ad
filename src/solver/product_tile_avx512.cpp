// Compiled with AVX-512 (F, BW, VNNI) enabled; reached only through the
// run-time dispatch.
#include <immintrin.h>

#include <cstring>

#include "solver/product_tile_kernels.hpp"

namespace korvane::solver::product_kernels {

void AccumulateTileAvx512(const crypto::MatrixTile& tile, int32_t* c) {
  static_assert(crypto::kMatrixRows == 16 && crypto::kMatrixCols == 16);
  // One register per row of C, one 32-bit sum per column.
  __m512i sums[16];
  for (int i = 0; i < 16; ++i) sums[i] = _mm512_loadu_si512(c + 16 * i);

  // VNNI multiplies four unsigned bytes by four signed bytes and adds the
  // four products into a 32-bit lane. Column j's lane needs the four bytes
  // B[k..k+3][j] together, so each group of four rows of B (64 bytes, byte
  // 16·r + j) is transposed to byte 4·j + r: 32-bit words first (lane L
  // gathers bytes 4L..4L+3 of the four rows), then bytes within each lane.
  const __m512i gather_words =
      _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m512i interleave_bytes = _mm512_broadcast_i32x4(
      _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
  for (size_t k = 0; k < crypto::kMatrixTileDepth; k += 4) {
    const __m512i rows = _mm512_load_si512(&tile.b[k][0]);
    const __m512i columns =
        _mm512_shuffle_epi8(_mm512_permutexvar_epi32(gather_words, rows), interleave_bytes);
    for (int i = 0; i < 16; ++i) {
      int32_t a_quad;  // A[i][k..k+3], the same for every column
      std::memcpy(&a_quad, &tile.a[i][k], sizeof a_quad);
      sums[i] = _mm512_dpbusd_epi32(sums[i], _mm512_set1_epi32(a_quad), columns);
    }
  }
  for (int i = 0; i < 16; ++i) _mm512_storeu_si512(c + 16 * i, sums[i]);
}

}  // namespace korvane::solver::product_kernels
