/*
 * Tests the BLAKE3 wrappers: one-shot hashing of a list of byte spans, the incremental
 * Blake3Hasher, keyed hashing, and two constructions built on the hash. FillCounterKeystream fills
 * a buffer with hashes of key, nonce and a four-byte counter, and DeriveChainedKey repeatedly
 * hashes a key with a salt and a round number. Known digests come from published vectors and an
 * independent implementation, and the two constructions are checked by rebuilding them from
 * Blake3Hash.
 */
#include "crypto/blake3.hpp"

#include <gtest/gtest.h>

#include "crypto/blake3_keystream.hpp"
#include "crypto/hex.hpp"

namespace korvane::crypto {
namespace {

// The official BLAKE3 test vectors' input: byte i is i mod 251.
base::Bytes OfficialInput(size_t length) {
  base::Bytes input(length);
  for (size_t i = 0; i < length; ++i) input[i] = static_cast<uint8_t>(i % 251);
  return input;
}

TEST(Blake3Test, MatchesPublishedVectors) {
  InitBlake3();
  const std::pair<size_t, const char*> cases[] = {
      {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
      {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
  };
  for (const auto& [length, digest] : cases) {
    EXPECT_EQ(EncodeHex(Blake3Hash({OfficialInput(length)})), digest) << length;
  }
}

TEST(Blake3Test, PartsAreHashedAsTheirConcatenation) {
  const base::Bytes whole = OfficialInput(3000);
  const std::span<const uint8_t> span(whole);
  // Splitting the input at arbitrary points, here 7 and 2007, must give the same digest as hashing
  // it whole.
  EXPECT_EQ(Blake3Hash({span.first(7), span.subspan(7, 2000), span.subspan(2007)}),
            Blake3Hash({whole}));

  Blake3Hasher hasher;
  hasher.Update(OfficialInput(10));
  // Reset discards the ten bytes given earlier, so the digest covers only what follows.
  hasher.Reset();
  hasher.Update(whole);
  Blake3Digest digest;
  hasher.Finalize(digest);
  EXPECT_EQ(digest, Blake3Hash({whole}));
}

// Digests from the BLAKE3 project's Rust implementation (the blake3 Python
// package), with the key 0, 1, ..., 31.
TEST(Blake3Test, KeyedHashMatchesAnIndependentImplementation) {
  Blake3Digest key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  const base::Bytes input = OfficialInput(1025);
  const std::span<const uint8_t> span(input);
  EXPECT_EQ(EncodeHex(Blake3KeyedHash(key, {span.first(100), span.subspan(100)})),
            "82223147a9b804a0c3f9a921b8d8aee250d1a51bb76be72152e6d5e8f27349b3");
  // An empty list of parts hashes the empty input under the key.
  EXPECT_EQ(EncodeHex(Blake3KeyedHash(key, {})),
            "73492b19995d71cdb1e9d74decc09809eb732f1b00bc95c27cb15f9dd4d6478f");
}

TEST(Blake3KeystreamTest, BlocksAreCounterHashesCutToLength) {
  const base::Bytes key(32, 0x11);
  const base::Bytes nonce(16, 0x22);
  // The counter is four bytes with the low byte first, so block 1 uses {1, 0, 0, 0}.
  const base::Bytes counter0 = {0, 0, 0, 0};
  const base::Bytes counter1 = {1, 0, 0, 0};
  const Blake3Digest block0 = Blake3Hash({key, nonce, counter0});
  const Blake3Digest block1 = Blake3Hash({key, nonce, counter1});

  base::Bytes stream(33);
  FillCounterKeystream(key, nonce, stream);
  EXPECT_TRUE(std::equal(block0.begin(), block0.end(), stream.begin()));
  // A 33-byte stream takes all 32 bytes of the first block and only the first byte of the second.
  EXPECT_EQ(stream[32], block1[0]);
}

TEST(Blake3KeystreamTest, ChainedKeyHashesSaltAndRoundIntoEveryStep) {
  const base::Bytes secret(128, 'S');
  const base::Bytes salt(32, 0x5a);
  const base::Bytes round0 = {0, 0, 0, 0};
  const base::Bytes round1 = {1, 0, 0, 0};
  const Blake3Digest k0 = Blake3Hash({secret, salt});
  // Each step hashes the previous key with the salt and the round number. A count of 2 therefore
  // means k0, then k1 with round 0, then k2 with round 1, and a count of 0 is just the hash of
  // secret and salt.
  const Blake3Digest k1 = Blake3Hash({k0, salt, round0});
  const Blake3Digest k2 = Blake3Hash({k1, salt, round1});
  EXPECT_EQ(DeriveChainedKey(secret, salt, 0), k0);
  EXPECT_EQ(DeriveChainedKey(secret, salt, 2), k2);
}

}  // namespace
}  // namespace korvane::crypto
