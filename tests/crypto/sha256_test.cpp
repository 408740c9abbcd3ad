/*
 * Checks SHA-256 on published vectors, with the input passed as a list of parts. It also checks
 * that the incremental hasher, fed in pieces, agrees with the one-shot hash.
 */
#include "crypto/sha256.hpp"

#include <gtest/gtest.h>

#include "base/bytes.hpp"
#include "crypto/hex.hpp"

namespace korvane::crypto {
namespace {

using base::AsBytes;

// FIPS 180-2 examples.
TEST(Sha256Test, MatchesPublishedVectors) {
  // An empty list of parts hashes the empty message.
  EXPECT_EQ(EncodeHex(Sha256Hash({}).value()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(EncodeHex(Sha256Hash({AsBytes("abc")}).value()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The two parts hash as their concatenation, a 56-byte message.
  EXPECT_EQ(EncodeHex(Sha256Hash({AsBytes("abcdbcdecdefdefgefghfghighij"),
                                  AsBytes("hijkijkljklmklmnlmnomnopnopq")})
                          .value()),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256Test, IncrementalHasherMatchesOneShot) {
  auto hasher = Sha256Hasher::New();
  ASSERT_TRUE(hasher.has_value());
  ASSERT_TRUE(hasher->Update(AsBytes("ab")).has_value());
  ASSERT_TRUE(hasher->Update(AsBytes("c")).has_value());
  EXPECT_EQ(hasher->Finish().value(), Sha256Hash({AsBytes("abc")}).value());
}

}  // namespace
}  // namespace korvane::crypto
