// Compiled with AVX2 enabled; reached only through the run-time dispatch.
#include <immintrin.h>

#include "crypto/blake3_xof_kernels.hpp"
#include "crypto/blake3_xof_lanes.hpp"

namespace korvane::crypto::xof_kernels {
namespace {

// Eight 32-bit lanes per __m256i and one group, so each CompressRootLanes call yields eight output
// blocks.
struct Avx2Lanes {
  using Vec = __m256i;
  static constexpr size_t kLanes = 8;
  static constexpr int kGroups = 1;

  // The cast only reinterprets the bits for the intrinsic's signed argument.
  static Vec Set1(uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
  // The load is unaligned because it reads plain stack arrays of counters that have no 32-byte
  // alignment.
  static Vec Load(const uint32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static Vec Add(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
  static Vec Xor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
  // Rotations by whole bytes are one byte shuffle.
  static Vec Rot16(Vec x) {
    return _mm256_shuffle_epi8(x, _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0,
                                                  3, 2, 13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6,
                                                  1, 0, 3, 2));
  }
  // AVX2 has no 32-bit rotate, so the rotations by 12 and 7 are a right shift ORed with a left
  // shift by 32 minus the count.
  static Vec Rot12(Vec x) { return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20)); }
  static Vec Rot8(Vec x) {
    return _mm256_shuffle_epi8(x, _mm256_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3,
                                                  2, 1, 12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5,
                                                  0, 3, 2, 1));
  }
  static Vec Rot7(Vec x) { return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25)); }

  // Words w[first .. first + 7] of the eight lanes, transposed: lane l's
  // eight words go to out + 64·l.
  static void StoreHalfBlocks(const Vec* w, uint8_t* out) {
    Vec quad[4][2];  // quad[r][h]: words 4h..4h+3 of lanes r (low half), 4 + r (high half)
    for (int h = 0; h < 2; ++h) {
      // The unpacks work inside each 128-bit half: lanes 0 to 3 sit in the low half and lanes 4 to
      // 7 in the high half. After the 32- and 64-bit interleaves, each half holds four consecutive
      // words of one lane.
      const Vec ab_low = _mm256_unpacklo_epi32(w[4 * h], w[4 * h + 1]);
      const Vec ab_high = _mm256_unpackhi_epi32(w[4 * h], w[4 * h + 1]);
      const Vec cd_low = _mm256_unpacklo_epi32(w[4 * h + 2], w[4 * h + 3]);
      const Vec cd_high = _mm256_unpackhi_epi32(w[4 * h + 2], w[4 * h + 3]);
      quad[0][h] = _mm256_unpacklo_epi64(ab_low, cd_low);
      quad[1][h] = _mm256_unpackhi_epi64(ab_low, cd_low);
      quad[2][h] = _mm256_unpacklo_epi64(ab_high, cd_high);
      quad[3][h] = _mm256_unpackhi_epi64(ab_high, cd_high);
    }
    for (int r = 0; r < 4; ++r) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * r),
                          _mm256_permute2x128_si256(quad[r][0], quad[r][1], 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * (r + 4)),
                          _mm256_permute2x128_si256(quad[r][0], quad[r][1], 0x31));
    }
  }

  static void StoreBlocks(const Vec w[16], uint8_t* out) {
    // Words 0 to 7 fill the first 32 bytes of each lane's 64-byte block and words 8 to 15 the
    // second 32, hence the +32 offset.
    StoreHalfBlocks(w, out);
    StoreHalfBlocks(w + 8, out + 32);
  }
};

}  // namespace

// A call must fill exactly the batch that Blake3XofBlocks advances by; otherwise out would get
// gaps or be overrun.
static_assert(Avx2Lanes::kLanes * Avx2Lanes::kGroups == kAvx2Blocks);

// Reached through KernelFor only after the caller has chosen a level the CPU supports.
void CompressAvx2(const Blake3XofRoot& root, const uint64_t* counters, uint8_t* out) {
  CompressRootLanes<Avx2Lanes>(root, counters, out);
}

}  // namespace korvane::crypto::xof_kernels
