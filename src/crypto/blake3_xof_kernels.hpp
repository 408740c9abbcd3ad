#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/blake3_xof.hpp"

// The per-instruction-set cores of the many-block output routine, each in a
// source file of its own compiled for that instruction set. Call one only
// when the CPU supports it.
namespace korvane::crypto::xof_kernels {

// Each computes a fixed number of output blocks per call, block
// counters[n] into out[64·n .. 64·n + 63].
inline constexpr size_t kSse41Blocks = 4;    // 4 lanes
inline constexpr size_t kAvx2Blocks = 8;     // 8 lanes
inline constexpr size_t kAvx512Blocks = 32;  // two groups of 16 lanes
inline constexpr size_t kMaxBlocks = kAvx512Blocks;

void CompressSse41(const Blake3XofRoot& root, const uint64_t* counters, uint8_t* out);
void CompressAvx2(const Blake3XofRoot& root, const uint64_t* counters, uint8_t* out);
void CompressAvx512(const Blake3XofRoot& root, const uint64_t* counters, uint8_t* out);

}  // namespace korvane::crypto::xof_kernels
