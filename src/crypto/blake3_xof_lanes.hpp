#pragma once

// The BLAKE3 compression of a root node in several SIMD lanes at once, one
// output block per lane, in one or more independent groups of lanes.
// Included only by the per-instruction-set kernel
// sources: each instantiates the template with a lane type of its own
// (declared in an unnamed namespace), so every instantiation is local to
// the source compiled for its instruction set and the linker can never hand
// AVX-512 code to a caller on another path.
//
// A lane type V provides:
//   using Vec;                     one 32-bit word per lane
//   static constexpr size_t kLanes;
//   static constexpr int kGroups;  groups interleaved in one call: each
//                                  compression is a long chain of dependent
//                                  operations, and a second group fills the
//                                  CPU's idle slots where registers allow
//   Vec Set1(uint32_t), Vec Load(const uint32_t*), Vec Add(Vec, Vec),
//   Vec Xor(Vec, Vec), Vec Rot16(Vec), Rot12, Rot8, Rot7 (right rotations)
//   void StoreBlocks(const Vec words[16], uint8_t* out)
//     writes lane l's 16 words as 64 little-endian bytes at out + 64·l.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/blake3_internal.hpp"
#include "crypto/blake3_xof.hpp"

namespace korvane::crypto::xof_kernels {

// Where the four mixes of a step act on the 16 state words.
struct MixPositions {
  int a[4], b[4], c[4], d[4];
};
inline constexpr MixPositions kColumns = {
    {0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 15}};
inline constexpr MixPositions kDiagonals = {
    {0, 1, 2, 3}, {5, 6, 7, 4}, {10, 11, 8, 9}, {15, 12, 13, 14}};

// The state of kGroups independent groups of lanes: v[word][group].
template <class V>
using LaneState = typename V::Vec[16][V::kGroups];

// Half of the four mixes of a step, in every group. The mixes and groups
// are independent: issuing their operations side by side, rather than one
// mix after the other, keeps the CPU busy while each chain of dependent
// operations waits for its last result.
template <class V, typename V::Vec (*RotateD)(typename V::Vec),
          typename V::Vec (*RotateB)(typename V::Vec)>
inline void HalfStepLanes(LaneState<V>& v, const MixPositions& p, const uint32_t* words) {
  constexpr int kGroups = V::kGroups;
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q) {
#pragma GCC unroll 2
    for (int g = 0; g < kGroups; ++g) {
      // The message word joins `a` before `b` does: `b` is the last result
      // of the operations before, so this keeps one addition off the
      // critical path. The empty asm stops the compiler from reassociating.
      typename V::Vec with_word = V::Add(v[p.a[q]][g], V::Set1(words[q]));
      asm("" : "+v"(with_word));
      v[p.a[q]][g] = V::Add(with_word, v[p.b[q]][g]);
    }
  }
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q) {
#pragma GCC unroll 2
    for (int g = 0; g < kGroups; ++g) v[p.d[q]][g] = RotateD(V::Xor(v[p.d[q]][g], v[p.a[q]][g]));
  }
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q) {
#pragma GCC unroll 2
    for (int g = 0; g < kGroups; ++g) v[p.c[q]][g] = V::Add(v[p.c[q]][g], v[p.d[q]][g]);
  }
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q) {
#pragma GCC unroll 2
    for (int g = 0; g < kGroups; ++g) v[p.b[q]][g] = RotateB(V::Xor(v[p.b[q]][g], v[p.c[q]][g]));
  }
}

// The four mixes at `p`, with message words schedule[0], schedule[1] (first
// mix), schedule[2], schedule[3] (second), and so on. The message is the
// same in every lane (only the counter differs), so its words enter as
// broadcast scalars.
template <class V>
inline void StepLanes(LaneState<V>& v, const MixPositions& p, const uint32_t* m,
                      const uint8_t* schedule) {
  const uint32_t first[4] = {m[schedule[0]], m[schedule[2]], m[schedule[4]], m[schedule[6]]};
  const uint32_t second[4] = {m[schedule[1]], m[schedule[3]], m[schedule[5]], m[schedule[7]]};
  HalfStepLanes<V, V::Rot16, V::Rot12>(v, p, first);
  HalfStepLanes<V, V::Rot8, V::Rot7>(v, p, second);
}

// Computes kGroups · kLanes output blocks, block counters[n] into
// out[64·n .. 64·n + 63].
template <class V>
inline void CompressRootLanes(const Blake3XofRoot& root, const uint64_t* counters, uint8_t* out) {
  constexpr int kGroups = V::kGroups;
  LaneState<V> v;
  for (int g = 0; g < kGroups; ++g) {
    uint32_t counter_low[V::kLanes];
    uint32_t counter_high[V::kLanes];
    for (size_t lane = 0; lane < V::kLanes; ++lane) {
      counter_low[lane] = static_cast<uint32_t>(counters[g * V::kLanes + lane]);
      counter_high[lane] = static_cast<uint32_t>(counters[g * V::kLanes + lane] >> 32);
    }
    for (int i = 0; i < 8; ++i) v[i][g] = V::Set1(root.cv[i]);
    for (int i = 0; i < 4; ++i) v[8 + i][g] = V::Set1(IV[i]);
    v[12][g] = V::Load(counter_low);
    v[13][g] = V::Load(counter_high);
    v[14][g] = V::Set1(root.block_len);
    v[15][g] = V::Set1(root.flags);
  }
  uint32_t message[16];
  std::memcpy(message, root.block, sizeof message);  // x86 is little-endian

#pragma GCC unroll 7
  for (int round = 0; round < 7; ++round) {
    StepLanes<V>(v, kColumns, message, MSG_SCHEDULE[round]);
    StepLanes<V>(v, kDiagonals, message, MSG_SCHEDULE[round] + 8);
  }

  // The extended output: both halves of the state, the second one fed
  // forward with the input chaining value.
  for (int g = 0; g < kGroups; ++g) {
    typename V::Vec output[16];
    for (int i = 0; i < 8; ++i) {
      output[i] = V::Xor(v[i][g], v[i + 8][g]);
      output[i + 8] = V::Xor(v[i + 8][g], V::Set1(root.cv[i]));
    }
    V::StoreBlocks(output, out + g * V::kLanes * kBlake3BlockSize);
  }
}

}  // namespace korvane::crypto::xof_kernels
