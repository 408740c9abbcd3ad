#pragma once

#include <cstdint>
#include <span>

#include "base/bytes.hpp"
#include "crypto/blake3.hpp"

namespace korvane::crypto {

// The BLAKE3 constructions shared by the pool encryption and the solver's
// layer-1 encryption; both sides of each exchange must agree on them byte
// for byte.

// Chained key derivation: K = BLAKE3(secret ‖ salt), then for i = 0 ..
// rounds-1: K = BLAKE3(K ‖ salt ‖ i as 4 bytes little-endian). Intermediate
// digests are wiped.
Blake3Digest DeriveChainedKey(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
                              uint32_t rounds);

// Counter-mode keystream: block b = BLAKE3(key ‖ nonce ‖ b as 4 bytes
// little-endian), blocks one after the other, cut to out.size() (at most
// 2^32 blocks).
void FillCounterKeystream(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                          std::span<uint8_t> out);

// `data` XOR `keystream` (at least as long), as a new array. The same call
// encrypts and decrypts.
base::Bytes XorKeystream(std::span<const uint8_t> data, std::span<const uint8_t> keystream);

}  // namespace korvane::crypto
