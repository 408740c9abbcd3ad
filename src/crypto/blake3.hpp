#pragma once

#include <blake3.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace korvane::crypto {

inline constexpr size_t kBlake3DigestSize = BLAKE3_OUT_LEN;
using Blake3Digest = std::array<uint8_t, kBlake3DigestSize>;

// Primes BLAKE3's CPU-feature cache. The library keeps that cache in a plain
// global written on first use, so the first hash must happen before any
// thread exists: call this once at the start of main (and of test and
// benchmark programs that hash from several threads).
void InitBlake3();

// BLAKE3 (plain mode, 32-byte output) of the concatenation of `parts`.
Blake3Digest Blake3Hash(std::initializer_list<std::span<const uint8_t>> parts);

// BLAKE3 in keyed mode (a message authentication code under `key`) of the
// concatenation of `parts`.
Blake3Digest Blake3KeyedHash(const Blake3Digest& key, std::initializer_list<std::span<const uint8_t>> parts);

// An incremental BLAKE3 hasher in plain mode (no key, no key derivation).
class Blake3Hasher {
 public:
  Blake3Hasher();

  // Forgets all input, as if newly made.
  void Reset();
  void Update(std::span<const uint8_t> input);
  // Writes the first out.size() bytes of the extendable output; the first
  // 32 of them are the standard digest. The hasher stays usable.
  void Finalize(std::span<uint8_t> out) const;

 private:
  blake3_hasher state_;
};

}  // namespace korvane::crypto
