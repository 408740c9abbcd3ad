/*
 * Checks the BLAKE3 extendable-output code against the blake3 C library at each supported SIMD
 * level. MakeBlake3XofRoot turns an input no longer than one chunk into a root. ReadBlake3Xof
 * reads any byte range of its output, and Blake3XofBlocks reads whole 64-byte blocks at listed
 * counters. Each result must equal blake3_hasher_finalize_seek over the same input.
 */
#include "crypto/blake3_xof.hpp"

#include <blake3.h>
#include <gtest/gtest.h>

#include <random>

#include "base/bytes.hpp"
#include "support/simd_levels.hpp"

namespace korvane::crypto {
namespace {

using base::SimdLevel;

// Keeps the low byte of each draw. The fixed seeds below make every run use the same inputs.
base::Bytes RandomBytes(size_t length, std::mt19937_64& random) {
  base::Bytes bytes(length);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// The library's own output routine: the reference every path must match.
base::Bytes LibraryOutput(std::span<const uint8_t> input, uint64_t offset, size_t length) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, input.data(), input.size());
  base::Bytes out(length);
  blake3_hasher_finalize_seek(&hasher, offset, out.data(), out.size());
  return out;
}

class Blake3XofTest : public ::testing::TestWithParam<SimdLevel> {};

TEST_P(Blake3XofTest, MatchesTheLibraryForEveryInputLengthOffsetAndLength) {
  std::mt19937_64 random(1);
  const uint64_t counterWrap = uint64_t{1} << 32;  // block counter's high word changes here
  // Pairs of byte offset and length, chosen around block edges. The first far case starts at 2^38
  // - 451, which is byte 61 of block 2^32 - 8. Its 1280 bytes end in block 2^32 + 12, so the range
  // crosses the counter wrap.
  const std::pair<uint64_t, size_t> ranges[] = {
      {0, 0},    {0, 1},     {0, 64},    {0, 65},    {1, 63},
      {63, 2},   {64, 1024}, {100, 3000}, {5, 64 * 17 + 9},
      {counterWrap * 64 - 64 * 7 - 3, 64 * 20}, {(uint64_t{1} << 40) + 17, 777},
  };
  for (const size_t inputLength : {0, 1, 63, 64, 65, 128, 240, 1000, 1023, 1024}) {
    const base::Bytes input = RandomBytes(inputLength, random);
    const auto root = MakeBlake3XofRoot(input);
    ASSERT_TRUE(root.has_value()) << inputLength;
    for (const auto& [offset, length] : ranges) {
      // Prefilled with 0xee so any byte the read fails to write shows as a mismatch rather than as
      // a zero.
      base::Bytes out(length, 0xee);
      ReadBlake3Xof(*root, offset, out, GetParam());
      EXPECT_EQ(out, LibraryOutput(input, offset, length))
          << "input " << inputLength << " offset " << offset << " length " << length;
    }
  }
}

TEST_P(Blake3XofTest, BlocksAtAnyCountersInAnyNumber) {
  std::mt19937_64 random(2);
  const base::Bytes input = RandomBytes(240, random);
  const Blake3XofRoot root = *MakeBlake3XofRoot(input);
  // Several whole calls and a part of one, anywhere the library's 64-bit
  // byte offsets reach (block counters below 2^58).
  std::vector<uint64_t> scattered(70);
  // Shifting a 64-bit draw right by 6 to 63 bits keeps every counter below 2^58, so counter * 64
  // still fits the library's 64-bit byte offset.
  for (uint64_t& counter : scattered) counter = random() >> (6 + random() % 58);
  std::vector<uint64_t> acrossWrap;  // lanes on both sides of a high-word change
  for (uint64_t n = 0; n < 40; ++n) acrossWrap.push_back((uint64_t{1} << 32) - 20 + n);
  // Covers an empty list, one counter, and a repeated counter followed by a smaller one, so order
  // and duplicates must be kept.
  const std::vector<std::vector<uint64_t>> cases = {
      {}, {5}, {7, 7, 0}, scattered, acrossWrap};
  for (const auto& counters : cases) {
    base::Bytes blocks(counters.size() * kBlake3BlockSize);
    Blake3XofBlocks(root, counters, blocks, GetParam());
    for (size_t n = 0; n < counters.size(); ++n) {
      const base::Bytes expected = LibraryOutput(input, counters[n] * 64, 64);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), blocks.begin() + n * 64))
          << "block " << n << " of " << counters.size() << ", counter " << counters[n];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SupportedLevels, Blake3XofTest, testing::SupportedSimdLevelParams(),
                         testing::SimdLevelParamName);

TEST(Blake3XofRootTest, InputsLongerThanOneChunkHaveNoSingleChunkRoot) {
  // One byte past a chunk already yields no root.
  EXPECT_FALSE(MakeBlake3XofRoot(base::Bytes(kBlake3ChunkSize + 1)).has_value());
}

}  // namespace
}  // namespace korvane::crypto
