#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/simd_level.hpp"

namespace korvane::crypto {

inline constexpr size_t kBlake3BlockSize = 64;
inline constexpr size_t kBlake3ChunkSize = 1024;

// The root node of a BLAKE3 hash in plain mode. Output block t (bytes
// 64·t to 64·t + 63 of the extendable output) is the compression of this
// node with counter t, so blocks are independent and any of them can be
// computed alone, several at once in SIMD lanes.
struct Blake3XofRoot {
  uint32_t cv[8];
  uint8_t block[kBlake3BlockSize];  // zero-padded after block_len bytes
  uint32_t block_len;
  uint32_t flags;
};

// The root node for `input`; none when the input is longer than one chunk
// (1,024 bytes), whose root would be a parent node.
std::optional<Blake3XofRoot> MakeBlake3XofRoot(std::span<const uint8_t> input);

// Writes the output blocks numbered counters[0], counters[1], ... one after
// the other into `out`, which holds 64 bytes for each. `level` must be
// supported by the CPU.
void Blake3XofBlocks(const Blake3XofRoot& root, std::span<const uint64_t> counters,
                     std::span<uint8_t> out, base::SimdLevel level = base::BestSimdLevel());

// Writes bytes [offset, offset + out.size()) of the extendable output.
void ReadBlake3Xof(const Blake3XofRoot& root, uint64_t offset, std::span<uint8_t> out,
                   base::SimdLevel level = base::BestSimdLevel());

}  // namespace korvane::crypto
