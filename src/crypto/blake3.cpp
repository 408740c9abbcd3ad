/*
 * Thin wrappers over the BLAKE3 C library: one-shot plain and keyed hashes of several parts fed in
 * order, and a class holding the library's state for incremental plain hashing.
 */
#include "crypto/blake3.hpp"

namespace korvane::crypto {

// Hashing empty input runs the library's first-use setup; the digest is discarded.
void InitBlake3() { Blake3Hash({}); }

Blake3Digest Blake3Hash(std::initializer_list<std::span<const uint8_t>> parts) {
  Blake3Hasher hasher;
  for (const auto& part : parts) hasher.Update(part);
  Blake3Digest digest;
  hasher.Finalize(digest);
  return digest;
}

Blake3Digest Blake3KeyedHash(const Blake3Digest& key, std::initializer_list<std::span<const uint8_t>> parts) {
  // Uses the library hasher directly because Blake3Hasher offers only plain mode.
  blake3_hasher hasher;
  blake3_hasher_init_keyed(&hasher, key.data());
  for (const auto& part : parts) blake3_hasher_update(&hasher, part.data(), part.size());
  Blake3Digest digest;
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  return digest;
}

Blake3Hasher::Blake3Hasher() { blake3_hasher_init(&state_); }

void Blake3Hasher::Reset() { blake3_hasher_reset(&state_); }

void Blake3Hasher::Update(std::span<const uint8_t> input) {
  blake3_hasher_update(&state_, input.data(), input.size());
}

void Blake3Hasher::Finalize(std::span<uint8_t> out) const {
  blake3_hasher_finalize(&state_, out.data(), out.size());
}

}  // namespace korvane::crypto
