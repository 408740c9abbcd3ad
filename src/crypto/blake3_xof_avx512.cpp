// Compiled with AVX-512 enabled; reached only through the run-time dispatch.
#include <immintrin.h>

#include "crypto/blake3_xof_kernels.hpp"
#include "crypto/blake3_xof_lanes.hpp"

namespace korvane::crypto::xof_kernels {
namespace {

struct Avx512Lanes {
  using Vec = __m512i;
  static constexpr size_t kLanes = 16;
  static constexpr int kGroups = 2;

  static Vec Set1(uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
  static Vec Load(const uint32_t* p) { return _mm512_loadu_si512(p); }
  static Vec Add(Vec a, Vec b) { return _mm512_add_epi32(a, b); }
  static Vec Xor(Vec a, Vec b) { return _mm512_xor_si512(a, b); }
  static Vec Rot16(Vec x) { return _mm512_ror_epi32(x, 16); }
  static Vec Rot12(Vec x) { return _mm512_ror_epi32(x, 12); }
  static Vec Rot8(Vec x) { return _mm512_ror_epi32(x, 8); }
  static Vec Rot7(Vec x) { return _mm512_ror_epi32(x, 7); }

  // Vector w holds word w of every lane; the transpose gives each lane its
  // 16 words in order.
  static void StoreBlocks(const Vec w[16], uint8_t* out) {
    // Pairs of words, then quads: quad[r][q] holds, in its 128-bit chunk c,
    // words 4q..4q+3 of lane 4c + r.
    Vec quad[4][4];
    for (int q = 0; q < 4; ++q) {
      const Vec ab_low = _mm512_unpacklo_epi32(w[4 * q], w[4 * q + 1]);
      const Vec ab_high = _mm512_unpackhi_epi32(w[4 * q], w[4 * q + 1]);
      const Vec cd_low = _mm512_unpacklo_epi32(w[4 * q + 2], w[4 * q + 3]);
      const Vec cd_high = _mm512_unpackhi_epi32(w[4 * q + 2], w[4 * q + 3]);
      quad[0][q] = _mm512_unpacklo_epi64(ab_low, cd_low);
      quad[1][q] = _mm512_unpackhi_epi64(ab_low, cd_low);
      quad[2][q] = _mm512_unpacklo_epi64(ab_high, cd_high);
      quad[3][q] = _mm512_unpackhi_epi64(ab_high, cd_high);
    }
    // Gather chunk c of the four quads of r into the block of lane 4c + r.
    constexpr int kEvenChunks = 0x88;  // chunks 0, 2 of a, then 0, 2 of b
    constexpr int kOddChunks = 0xdd;   // chunks 1, 3 of a, then 1, 3 of b
    for (int r = 0; r < 4; ++r) {
      const Vec low_even = _mm512_shuffle_i32x4(quad[r][0], quad[r][1], kEvenChunks);
      const Vec low_odd = _mm512_shuffle_i32x4(quad[r][0], quad[r][1], kOddChunks);
      const Vec high_even = _mm512_shuffle_i32x4(quad[r][2], quad[r][3], kEvenChunks);
      const Vec high_odd = _mm512_shuffle_i32x4(quad[r][2], quad[r][3], kOddChunks);
      _mm512_storeu_si512(out + 64 * r, _mm512_shuffle_i32x4(low_even, high_even, kEvenChunks));
      _mm512_storeu_si512(out + 64 * (r + 4), _mm512_shuffle_i32x4(low_odd, high_odd, kEvenChunks));
      _mm512_storeu_si512(out + 64 * (r + 8), _mm512_shuffle_i32x4(low_even, high_even, kOddChunks));
      _mm512_storeu_si512(out + 64 * (r + 12), _mm512_shuffle_i32x4(low_odd, high_odd, kOddChunks));
    }
  }
};

}  // namespace

static_assert(Avx512Lanes::kLanes * Avx512Lanes::kGroups == kAvx512Blocks);

void CompressAvx512(const Blake3XofRoot& root, const uint64_t* counters, uint8_t* out) {
  CompressRootLanes<Avx512Lanes>(root, counters, out);
}

}  // namespace korvane::crypto::xof_kernels
