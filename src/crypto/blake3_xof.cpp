/*
 * Computes BLAKE3 extendable output for inputs of at most one chunk, picking a SIMD kernel at run
 * time. MakeBlake3XofRoot reduces the input to its root node once. Blake3XofBlocks turns a list of
 * block counters into 64-byte output blocks: it feeds the chosen kernel full batches and sends a
 * short remainder through a padded buffer. ReadBlake3Xof maps a byte range onto consecutive
 * counters and calls Blake3XofBlocks in batches of at most kMaxBlocks. The root is passed by const
 * reference and never changed after construction.
 */
#include "crypto/blake3_xof.hpp"

#include <algorithm>
#include <cstring>

#include "crypto/blake3_internal.hpp"
#include "crypto/blake3_xof_kernels.hpp"

namespace korvane::crypto {
namespace {

// The public block and chunk sizes must equal the constants the compression calls use, or the
// offsets computed here would disagree with the hash.
static_assert(kBlake3BlockSize == BLAKE3_BLOCK_LEN && kBlake3ChunkSize == BLAKE3_CHUNK_LEN);

using CompressBlocks = void (*)(const Blake3XofRoot&, const uint64_t*, uint8_t*);

// The portable path computes one block per call, so it reads only counters[0]; KernelFor gives it
// a batch size of 1 to match.
void CompressPortable(const Blake3XofRoot& root, const uint64_t* counters, uint8_t* out) {
  blake3_compress_xof_portable(root.cv, root.block, static_cast<uint8_t>(root.block_len),
                               counters[0], static_cast<uint8_t>(root.flags), out);
}

struct LaneKernel {
  CompressBlocks compress;
  size_t blocks;  // per call
};

// Each SIMD level maps to its kernel and fixed batch (4, 8 or 32 blocks); the portable level, and
// any value not listed, falls through to one block per call.
LaneKernel KernelFor(base::SimdLevel level) {
  switch (level) {
    case base::SimdLevel::kAvx512:
      return {xof_kernels::CompressAvx512, xof_kernels::kAvx512Blocks};
    case base::SimdLevel::kAvx2:
      return {xof_kernels::CompressAvx2, xof_kernels::kAvx2Blocks};
    case base::SimdLevel::kSse41:
      return {xof_kernels::CompressSse41, xof_kernels::kSse41Blocks};
    case base::SimdLevel::kPortable:
      break;
  }
  return {CompressPortable, 1};
}

}  // namespace

std::optional<Blake3XofRoot> MakeBlake3XofRoot(std::span<const uint8_t> input) {
  if (input.size() > kBlake3ChunkSize) return std::nullopt;
  Blake3XofRoot root{};
  std::memcpy(root.cv, IV, sizeof root.cv);
  // Every block but the last is compressed into the chaining value; the
  // last one, possibly partial or empty, is the root node's message.
  const size_t blocks = std::max<size_t>(1, (input.size() + kBlake3BlockSize - 1) / kBlake3BlockSize);
  // Example: a 200-byte input gives blocks = 4. Blocks 0 to 2 are compressed in place with counter
  // 0, block 0 with CHUNK_START, and the last 8 bytes become the root message. An empty input
  // still gives one block, of length 0.
  for (size_t b = 0; b + 1 < blocks; ++b) {
    blake3_compress_in_place(root.cv, input.data() + b * kBlake3BlockSize, BLAKE3_BLOCK_LEN, 0,
                             b == 0 ? CHUNK_START : 0);
  }
  // For a 128-byte input, blocks = 2, last = 64 and block_len = 64: an exact multiple keeps a full
  // final block as the root message rather than an empty one.
  const size_t last = (blocks - 1) * kBlake3BlockSize;
  root.block_len = static_cast<uint32_t>(input.size() - last);
  // Bytes past block_len keep the zeros from root{}, giving the padding the struct promises.
  if (root.block_len > 0) std::memcpy(root.block, input.data() + last, root.block_len);
  // CHUNK_START stays on the root only when no earlier block carried it, that is for a one-block
  // input; CHUNK_END and ROOT always mark it.
  root.flags = (blocks == 1 ? CHUNK_START : 0) | CHUNK_END | ROOT;
  return root;
}

void Blake3XofBlocks(const Blake3XofRoot& root, std::span<const uint64_t> counters,
                     std::span<uint8_t> out, base::SimdLevel level) {
  const LaneKernel kernel = KernelFor(level);
  uint8_t* next = out.data();
  // Full batches go straight into out, consuming kernel.blocks counters and 64 bytes per block
  // each time. With the portable batch of 1 this loop handles everything.
  while (counters.size() >= kernel.blocks) {
    kernel.compress(root, counters.data(), next);
    counters = counters.subspan(kernel.blocks);
    next += kernel.blocks * kBlake3BlockSize;
  }
  if (counters.empty()) return;
  // A kernel always computes all its blocks: the last few go through a
  // buffer.
  uint64_t padded[xof_kernels::kMaxBlocks] = {};
  std::copy(counters.begin(), counters.end(), padded);
  uint8_t blocks[xof_kernels::kMaxBlocks * kBlake3BlockSize];
  kernel.compress(root, padded, blocks);
  // Example: 5 counters on AVX2 (batch 8): the loop takes none, the kernel fills 8 blocks and only
  // 320 bytes are copied.
  std::memcpy(next, blocks, counters.size() * kBlake3BlockSize);
}

void ReadBlake3Xof(const Blake3XofRoot& root, uint64_t offset, std::span<uint8_t> out,
                   base::SimdLevel level) {
  // Example: offset 100 starts at block 1 with skip 36.
  uint64_t block = offset / kBlake3BlockSize;
  size_t skip = offset % kBlake3BlockSize;  // unwanted leading bytes of `block`
  uint64_t counters[xof_kernels::kMaxBlocks];
  uint8_t buffer[xof_kernels::kMaxBlocks * kBlake3BlockSize];
  while (!out.empty()) {
    // Blocks still needed, counting the skipped head: with skip 36 and 100 bytes left, wanted =
    // (36 + 100 + 63) / 64 = 3.
    const size_t wanted = (skip + out.size() + kBlake3BlockSize - 1) / kBlake3BlockSize;
    const size_t count = std::min<size_t>(xof_kernels::kMaxBlocks, wanted);
    for (size_t n = 0; n < count; ++n) counters[n] = block + n;
    const size_t bytes = count * kBlake3BlockSize;
    // Whole blocks go straight to `out`; a partial head or tail through
    // the buffer.
    const bool direct = skip == 0 && out.size() >= bytes;
    const std::span<uint8_t> target = direct ? out.first(bytes) : std::span(buffer, bytes);
    Blake3XofBlocks(root, std::span(counters, count), target, level);
    // In the example, take = 3·64 − 36 = 156, cut to 100, so the tail of the last block is
    // dropped.
    const size_t take = std::min(out.size(), bytes - skip);
    if (!direct) std::memcpy(out.data(), buffer + skip, take);
    out = out.subspan(take);
    block += count;
    // Only the first batch can start mid-block; later ones begin at block boundaries.
    skip = 0;
  }
}

}  // namespace korvane::crypto
