/*
 * Builds a stretched key and a counter-mode keystream from BLAKE3 hashes, and XORs data with such
 * a stream. Each hash input is its parts concatenated, with counters as four little-endian bytes.
 */
#include "crypto/blake3_keystream.hpp"

#include <algorithm>
#include <array>

#include "crypto/wipe.hpp"

namespace korvane::crypto {
namespace {

std::array<uint8_t, 4> LittleEndian32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

}  // namespace

Blake3Digest DeriveChainedKey(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
                              uint32_t rounds) {
  // With rounds = 0 this hash of secret and salt is the result; rounds = 2 rehashes it twice, with
  // counters 0 and 1.
  Blake3Digest key = Blake3Hash({secret, salt});
  for (uint32_t round = 0; round < rounds; ++round) {
    const auto counter = LittleEndian32(round);
    Blake3Digest next = Blake3Hash({key, salt, counter});
    key = next;
    Wipe(next);
  }
  return key;
}

void FillCounterKeystream(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                          std::span<uint8_t> out) {
  uint32_t counter = 0;
  for (size_t offset = 0; offset < out.size(); offset += kBlake3DigestSize, ++counter) {
    Blake3Digest block = Blake3Hash({key, nonce, LittleEndian32(counter)});
    // The last block is cut short: 70 output bytes take 32, 32 and 6 from blocks 0, 1 and 2.
    const size_t take = std::min(kBlake3DigestSize, out.size() - offset);
    std::copy_n(block.begin(), take, out.begin() + offset);
    Wipe(block);
  }
}

base::Bytes XorKeystream(std::span<const uint8_t> data, std::span<const uint8_t> keystream) {
  base::Bytes output(data.size());
  // The keystream must hold at least data.size() bytes, one read per data byte.
  std::transform(data.begin(), data.end(), keystream.begin(), output.begin(),
                 [](uint8_t byte, uint8_t stream) { return static_cast<uint8_t>(byte ^ stream); });
  return output;
}

}  // namespace korvane::crypto
