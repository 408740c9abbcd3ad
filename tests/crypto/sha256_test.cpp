#include "crypto/sha256.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "crypto/hex.hpp"

namespace korvane::crypto {
namespace {

std::span<const uint8_t> Text(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// FIPS 180-2 examples.
TEST(Sha256Test, MatchesPublishedVectors) {
  EXPECT_EQ(EncodeHex(Sha256Hash({}).value()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(EncodeHex(Sha256Hash({Text("abc")}).value()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(EncodeHex(Sha256Hash({Text("abcdbcdecdefdefgefghfghighij"),
                                  Text("hijkijkljklmklmnlmnomnopnopq")})
                          .value()),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256Test, IncrementalHasherMatchesOneShot) {
  auto hasher = Sha256Hasher::New();
  ASSERT_TRUE(hasher.has_value());
  ASSERT_TRUE(hasher->Update(Text("ab")).has_value());
  ASSERT_TRUE(hasher->Update(Text("c")).has_value());
  EXPECT_EQ(hasher->Finish().value(), Sha256Hash({Text("abc")}).value());
}

}  // namespace
}  // namespace korvane::crypto
