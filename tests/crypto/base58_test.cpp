/*
 * Tests Base58 encoding and decoding against published vectors and with a round trip of random
 * bytes behind leading zeros. It also checks the errors DecodeBase58 gives for empty text and for
 * characters outside the alphabet, which name the byte offset of the first bad character.
 */
#include "crypto/base58.hpp"

#include <gtest/gtest.h>

#include "crypto/hex.hpp"
#include "crypto/random.hpp"

namespace korvane::crypto {
namespace {

// Published Bitcoin Base58 vectors (hex of the bytes, Base58 text).
TEST(Base58Test, BitcoinVectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"61", "2g"},
      {"626262", "a3gV"},
      {"636363", "aPEr"},
      {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
      {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
      {"516b6fcd0f", "ABnLTmg"},
      {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
      {"572e4794", "3EFU7m"},
      {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
      {"10c8511e", "Rt5zm"},
      {"00000000000000000000", "1111111111"},
      {"000111d38e5fc9071ffcd20b4a763cc9ae4f252bb4e48fd66a835e252ada93ff480d6dd43dc62a641155a5",
       "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"},
  };
  for (const auto& [hex, text] : cases) {
    const auto bytes = DecodeHex(hex).value();
    EXPECT_EQ(EncodeBase58(bytes), text) << hex;
    auto decoded = DecodeBase58(text);
    ASSERT_TRUE(decoded.has_value()) << text;
    EXPECT_EQ(*decoded, bytes) << text;
  }
}

TEST(Base58Test, RoundTripKeepsLeadingZeros) {
  // Each leading zero byte encodes as one '1' character and must decode back to a zero byte.
  for (size_t zeros : {0, 1, 5}) {
    base::Bytes bytes(zeros + 64);
    ASSERT_TRUE(FillRandom(std::span(bytes).subspan(zeros)).has_value());
    bytes[zeros] |= 1;  // keep the count of leading zeros exact
    const std::string text = EncodeBase58(bytes);
    // With zeros set to 5, for example, the text must start with exactly five '1' characters and
    // no sixth.
    EXPECT_EQ(text.find_first_not_of('1'), zeros);
    EXPECT_EQ(DecodeBase58(text).value(), bytes);
  }
}

TEST(Base58Test, RejectsTextOutsideTheAlphabet) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "empty base58 text"},
      {"2g\n", "invalid base58 character at offset 2"},
      {" 2g", "invalid base58 character at offset 0"},
      {"11O", "invalid base58 character at offset 2"},
      {"0", "invalid base58 character at offset 0"},
      {"I", "invalid base58 character at offset 0"},
      {"l", "invalid base58 character at offset 0"},
      {"2g\xc3\xa9", "invalid base58 character at offset 2"},
  };
  for (const auto& [text, error] : cases) {
    auto decoded = DecodeBase58(text);
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_EQ(decoded.error().Text(), error);
  }
}

}  // namespace
}  // namespace korvane::crypto
