// Compiled with SSE4.1 enabled; reached only through the run-time dispatch.
#include <immintrin.h>

#include "crypto/blake3_xof_kernels.hpp"
#include "crypto/blake3_xof_lanes.hpp"

namespace korvane::crypto::xof_kernels {
namespace {

// Four 32-bit lanes per __m128i and one group, so each call produces four output blocks.
struct Sse41Lanes {
  using Vec = __m128i;
  static constexpr size_t kLanes = 4;
  static constexpr int kGroups = 1;

  static Vec Set1(uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
  static Vec Load(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static Vec Add(Vec a, Vec b) { return _mm_add_epi32(a, b); }
  static Vec Xor(Vec a, Vec b) { return _mm_xor_si128(a, b); }
  // Rotations by whole bytes are one byte shuffle.
  static Vec Rot16(Vec x) {
    return _mm_shuffle_epi8(x, _mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
  }
  // SSE4.1 has no vector rotate, so the rotations by 12 and 7 join a right and a left shift with
  // OR.
  static Vec Rot12(Vec x) { return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20)); }
  static Vec Rot8(Vec x) {
    return _mm_shuffle_epi8(x, _mm_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
  }
  static Vec Rot7(Vec x) { return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25)); }

  // Four 4 × 4 transposes, one per group of four words.
  static void StoreBlocks(const Vec w[16], uint8_t* out) {
    // In pass q, w[4q] to w[4q+3] hold words 4q to 4q+3 of all four lanes. The 32-bit and 64-bit
    // unpacks transpose them so that each result holds those four words of a single lane.
    for (int q = 0; q < 4; ++q) {
      const Vec ab_low = _mm_unpacklo_epi32(w[4 * q], w[4 * q + 1]);
      const Vec ab_high = _mm_unpackhi_epi32(w[4 * q], w[4 * q + 1]);
      const Vec cd_low = _mm_unpacklo_epi32(w[4 * q + 2], w[4 * q + 3]);
      const Vec cd_high = _mm_unpackhi_epi32(w[4 * q + 2], w[4 * q + 3]);
      // Words 4q to 4q+3 are bytes 16q to 16q+15 of a block, and the four stores 64 bytes apart
      // land in lanes 0, 1, 2 and 3.
      uint8_t* words = out + 16 * q;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(words), _mm_unpacklo_epi64(ab_low, cd_low));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(words + 64), _mm_unpackhi_epi64(ab_low, cd_low));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(words + 128), _mm_unpacklo_epi64(ab_high, cd_high));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(words + 192), _mm_unpackhi_epi64(ab_high, cd_high));
    }
  }
};

}  // namespace

// One call must produce exactly the batch size that Blake3XofBlocks advances by.
static_assert(Sse41Lanes::kLanes * Sse41Lanes::kGroups == kSse41Blocks);

// Called only through KernelFor, for a level the CPU supports.
void CompressSse41(const Blake3XofRoot& root, const uint64_t* counters, uint8_t* out) {
  CompressRootLanes<Sse41Lanes>(root, counters, out);
}

}  // namespace korvane::crypto::xof_kernels
