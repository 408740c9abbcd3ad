/*
 * Checks hex encoding and decoding. Encoding writes lower-case digits, decoding accepts either
 * case, and bad text fails with an error that names the problem.
 */
#include "crypto/hex.hpp"

#include <gtest/gtest.h>

namespace korvane::crypto {
namespace {

TEST(HexTest, EncodesLowerCaseAndDecodesEitherCase) {
  const base::Bytes bytes = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(EncodeHex(bytes), "000fa5ff");
  EXPECT_EQ(DecodeHex("000fa5ff").value(), bytes);
  EXPECT_EQ(DecodeHex("000FA5Ff").value(), bytes);
  EXPECT_TRUE(DecodeHex("").value().empty());
}

TEST(HexTest, RejectsMalformedText) {
  // A bad digit is reported by the offset of the first wrong character. A space or an 0x prefix
  // counts as a bad digit.
  const std::pair<const char*, const char*> cases[] = {
      {"abc", "odd length hex text (3 digits)"},
      {"0g", "invalid hex digit at offset 1"},
      {"g0", "invalid hex digit at offset 0"},
      {"00 0", "invalid hex digit at offset 2"},
      {"0x00", "invalid hex digit at offset 1"},
  };
  for (const auto& [text, error] : cases) {
    auto decoded = DecodeHex(text);
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_EQ(decoded.error().Text(), error);
  }
}

}  // namespace
}  // namespace korvane::crypto
