/*
 * Checks BLS12-381 key derivation: key material is reduced to a scalar, the G1 generator is
 * multiplied by it, and the compressed point is Base58-encoded as the public key. Recorded vectors
 * fix the whole chain, and hand-built inputs pin down the reduction and the zero case.
 */
#include "keys/bls12_381.hpp"

#include <gtest/gtest.h>

#include "crypto/base58.hpp"
#include "crypto/hex.hpp"
#include "support/vectors.hpp"

namespace korvane::keys {
namespace {

base::Bytes VectorMaterial(const nlohmann::json& key) {
  return crypto::DecodeHex(key["material_hex"].get<std::string>()).value();
}

std::string PublicKeyText(std::span<const uint8_t> material) {
  auto scalar = ReduceToScalar(material);
  EXPECT_TRUE(scalar.has_value());
  auto point = MultiplyG1Generator(*scalar);
  EXPECT_TRUE(point.has_value()) << point.error().Text();
  return crypto::EncodeBase58(*point);
}

TEST(Bls12381Test, VectorMaterialGivesItsPublicKey) {
  for (const auto& key : testing::TestVectors()["keys"]) {
    const base::Bytes material = VectorMaterial(key);
    EXPECT_EQ(crypto::EncodeBase58(material), key["key_file_text"]);
    const std::string text = PublicKeyText(material);
    EXPECT_EQ(text, key["public_key_base58"]) << key["material_hex"];
    const auto encoded = crypto::DecodeBase58(text).value();
    ASSERT_EQ(encoded.size(), kG1CompressedSize);
    EXPECT_EQ(encoded[0] & 0xc0, 0x80);  // compressed, not infinity
  }
}

TEST(Bls12381Test, MaterialIsReadLittleEndianAndReducedModuloTheOrder) {
  // r, the order of G1, as 64 bytes of little-endian material.
  const base::Bytes r = crypto::DecodeHex(
                            "01000000fffffffffe5bfeff02a4bd5305d8a10908d83933487d9d2953a7ed73"
                            "0000000000000000000000000000000000000000000000000000000000000000")
                            .value();
  base::Bytes rPlusFive = r;
  // Material is little-endian, so adding 5 to byte 0 gives r + 5, which reduces to 5. The expected
  // Scalar holds that 5 in its last byte.
  rPlusFive[0] += 5;
  Scalar five{};
  five.back() = 5;
  EXPECT_EQ(ReduceToScalar(r).value(), Scalar{});
  EXPECT_EQ(ReduceToScalar(rPlusFive).value(), five);

  base::Bytes one(64, 0);
  one[0] = 1;
  Scalar scalarOne{};
  scalarOne.back() = 1;
  EXPECT_EQ(ReduceToScalar(one).value(), scalarOne);
}

TEST(Bls12381Test, ScalarZeroIsThePointAtInfinity) {
  G1Compressed infinity{};
  // Only the top two bits are set, which are the compression and infinity flags; every other byte
  // is zero.
  infinity[0] = 0xc0;
  EXPECT_EQ(MultiplyG1Generator(Scalar{}).value(), infinity);
}

}  // namespace
}  // namespace korvane::keys
