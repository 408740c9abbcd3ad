/*
 * Builds the BLS12-381 G1 group as an OpenSSL explicit-parameter EC group from the hex constants
 * below. It also turns little-endian key material into a scalar modulo r, and multiplies the
 * generator by a scalar into the 48-byte compressed form. ReduceToScalar stands alone.
 * MultiplyG1Generator rebuilds the group on each call, multiplies, and hands the affine result to
 * Compress, so no state is shared between calls. Every BIGNUM, point and context is held by a
 * unique_ptr whose deleter clears or frees it, so each early return releases what was made so far.
 */
#include "keys/bls12_381.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <memory>

#include "crypto/openssl_error.hpp"

namespace korvane::keys {
namespace {

using crypto::OpenSslError;

// The curve y² = x³ + 4 over the prime field of p; G1 is its subgroup of
// prime order r, with cofactor h.
constexpr const char* kFieldPrime =
    "1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf"
    "6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaaab";
// Also used alone by ReduceToScalar as the modulus for scalars.
constexpr const char* kGroupOrder =
    "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001";
constexpr const char* kCofactor = "396c8c005555e1568c00aaab0000aaab";
constexpr const char* kGeneratorX =
    "17f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905"
    "a14e3a3f171bac586c55e83ff97a1aeffb3af00adb22c6bb";
constexpr const char* kGeneratorY =
    "08b3f481e3aaa0f1a09e30ed741d8ae4fcf5e095d5d00af6"
    "00db18cb2c04b3edd03cc744a2888ae40caa232946c5e7e1";
constexpr unsigned long kCurveB = 4;

// A 381-bit field element fills 48 bytes with three top bits to spare, and the compressed encoding
// puts its flags in those bits.
constexpr size_t kFieldElementSize = 48;
constexpr uint8_t kCompressedFlag = 0x80;
constexpr uint8_t kInfinityFlag = 0x40;
constexpr uint8_t kLargerYFlag = 0x20;
constexpr uint8_t kUncompressedPointTag = 0x04;

// The clearing variants zero the number's limbs or the point's coordinates before freeing, so
// secret values do not stay in freed memory.
struct BignumDeleter {
  void operator()(BIGNUM* bignum) const { BN_clear_free(bignum); }
};
struct BignumContextDeleter {
  void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
struct GroupDeleter {
  void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
};
struct PointDeleter {
  void operator()(EC_POINT* point) const { EC_POINT_clear_free(point); }
};
struct ParamBuilderDeleter {
  void operator()(OSSL_PARAM_BLD* builder) const { OSSL_PARAM_BLD_free(builder); }
};
struct ParamsDeleter {
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};

using Bignum = std::unique_ptr<BIGNUM, BignumDeleter>;
using BignumContext = std::unique_ptr<BN_CTX, BignumContextDeleter>;
using Group = std::unique_ptr<EC_GROUP, GroupDeleter>;
using Point = std::unique_ptr<EC_POINT, PointDeleter>;

// A freshly allocated BIGNUM is zero, which NewG1Group relies on for the coefficient a.
base::Result<Bignum> NewBignum() {
  Bignum bignum(BN_secure_new());
  if (!bignum) return base::Fail(OpenSslError("BN_secure_new"));
  return bignum;
}

base::Result<Bignum> HexBignum(const char* hex) {
  BIGNUM* bignum = nullptr;
  // With a null target BN_hex2bn allocates the number itself and returns the count of digits read,
  // so 0 means failure and nothing to free.
  if (BN_hex2bn(&bignum, hex) == 0) return base::Fail(OpenSslError("BN_hex2bn"));
  return Bignum(bignum);
}

base::Result<Group> NewG1Group() {
  auto p = HexBignum(kFieldPrime);
  auto r = HexBignum(kGroupOrder);
  auto h = HexBignum(kCofactor);
  auto x = HexBignum(kGeneratorX);
  auto y = HexBignum(kGeneratorY);
  auto a = NewBignum();
  auto b = NewBignum();
  // Every number is made first and checked after; the first failure in this order is returned, and
  // the rest are freed by their destructors.
  for (const auto* number : {&p, &r, &h, &x, &y, &a, &b}) {
    if (!*number) return base::Fail(number->error());
  }
  if (BN_set_word(b->get(), kCurveB) != 1) return base::Fail(OpenSslError("BN_set_word"));

  // SEC1 uncompressed point: tag 0x04, then x, then y, each padded to 48 bytes, 97 bytes in all;
  // only the tag is given, so the rest starts zeroed.
  std::array<uint8_t, 1 + 2 * kFieldElementSize> generator{kUncompressedPointTag};
  if (BN_bn2binpad(x->get(), generator.data() + 1, kFieldElementSize) < 0 ||
      BN_bn2binpad(y->get(), generator.data() + 1 + kFieldElementSize, kFieldElementSize) < 0) {
    return base::Fail(OpenSslError("BN_bn2binpad"));
  }

  std::unique_ptr<OSSL_PARAM_BLD, ParamBuilderDeleter> builder(OSSL_PARAM_BLD_new());
  if (!builder) return base::Fail(OpenSslError("OSSL_PARAM_BLD_new"));
  OSSL_PARAM_BLD* bld = builder.get();
  // The && chain stops at the first push that fails; a is pushed as the zero it was allocated as,
  // giving y² = x³ + b.
  const bool pushed = OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_EC_FIELD_TYPE,
                                                      SN_X9_62_prime_field, 0) == 1 &&
                      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_EC_P, p->get()) == 1 &&
                      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_EC_A, a->get()) == 1 &&
                      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_EC_B, b->get()) == 1 &&
                      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_EC_ORDER, r->get()) == 1 &&
                      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_EC_COFACTOR, h->get()) == 1 &&
                      OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_EC_GENERATOR,
                                                       generator.data(), generator.size()) == 1;
  if (!pushed) return base::Fail(OpenSslError("OSSL_PARAM_BLD_push"));
  // The parameter array is built from the builder's contents, so the builder and the numbers can
  // go once it exists.
  std::unique_ptr<OSSL_PARAM, ParamsDeleter> params(OSSL_PARAM_BLD_to_param(bld));
  if (!params) return base::Fail(OpenSslError("OSSL_PARAM_BLD_to_param"));

  // Null library context and property query select OpenSSL's defaults.
  Group group(EC_GROUP_new_from_params(params.get(), nullptr, nullptr));
  if (!group) return base::Fail(OpenSslError("EC_GROUP_new_from_params"));
  return group;
}

// The compressed encoding of an affine point other than infinity.
base::Result<G1Compressed> Compress(const BIGNUM* x, const BIGNUM* y, const BIGNUM* p,
                                    BN_CTX* context) {
  // Starts all zero, and x < p leaves the top three bits of byte 0 clear, so the flags can be ORed
  // in afterwards.
  G1Compressed encoded{};
  if (BN_bn2binpad(x, encoded.data(), encoded.size()) < 0) {
    return base::Fail(OpenSslError("BN_bn2binpad"));
  }
  // y is "larger" when it exceeds its negation p - y.
  BN_CTX_start(context);
  BIGNUM* negated = BN_CTX_get(context);
  const bool subtracted = negated != nullptr && BN_sub(negated, p, y) == 1;
  // For example with p = 7 and y = 5, the negation is 2 and 5 > 2 sets the flag; with y = 2 it
  // would stay clear.
  const bool larger = subtracted && BN_cmp(y, negated) > 0;
  BN_CTX_end(context);
  // Checked after BN_CTX_end so the context frame is closed on both paths.
  if (!subtracted) return base::Fail(OpenSslError("BN_sub"));
  encoded[0] |= kCompressedFlag | (larger ? kLargerYFlag : 0);
  return encoded;
}

}  // namespace

// An empty span reads as zero and yields an all-zero scalar.
base::Result<Scalar> ReduceToScalar(std::span<const uint8_t> littleEndian) {
  BignumContext context(BN_CTX_secure_new());
  if (!context) return base::Fail(OpenSslError("BN_CTX_secure_new"));
  auto r = HexBignum(kGroupOrder);
  if (!r) return base::Fail(r.error());
  auto value = NewBignum();
  if (!value) return base::Fail(value.error());
  if (BN_lebin2bn(littleEndian.data(), static_cast<int>(littleEndian.size()), value->get()) ==
      nullptr) {
    return base::Fail(OpenSslError("BN_lebin2bn"));
  }
  // BN_nnmod gives the non-negative remainder, in [0, r).
  if (BN_nnmod(value->get(), value->get(), r->get(), context.get()) != 1) {
    return base::Fail(OpenSslError("BN_nnmod"));
  }
  Scalar scalar{};
  // r fits in 32 bytes, so a reduced value always pads without error.
  if (BN_bn2binpad(value->get(), scalar.data(), scalar.size()) < 0) {
    return base::Fail(OpenSslError("BN_bn2binpad"));
  }
  return scalar;
}

base::Result<G1Compressed> MultiplyG1Generator(const Scalar& scalar) {
  auto group = NewG1Group();
  if (!group) return base::Fail(group.error());
  BignumContext context(BN_CTX_secure_new());
  if (!context) return base::Fail(OpenSslError("BN_CTX_secure_new"));
  auto k = NewBignum();
  if (!k) return base::Fail(k.error());
  // Scalar is big-endian, matching BN_bin2bn.
  if (BN_bin2bn(scalar.data(), scalar.size(), k->get()) == nullptr) {
    return base::Fail(OpenSslError("BN_bin2bn"));
  }
  Point product(EC_POINT_new(group->get()));
  if (!product) return base::Fail(OpenSslError("EC_POINT_new"));
  // Passing only the generator scalar and no point computes k × G.
  if (EC_POINT_mul(group->get(), product.get(), k->get(), nullptr, nullptr, context.get()) != 1) {
    return base::Fail(OpenSslError("EC_POINT_mul"));
  }
  // A scalar of zero, or any multiple of r, lands on infinity, which has no affine coordinates.
  if (EC_POINT_is_at_infinity(group->get(), product.get()) == 1) {
    // First byte 0xC0, every other byte zero.
    return G1Compressed{kCompressedFlag | kInfinityFlag};
  }
  auto x = NewBignum();
  auto y = NewBignum();
  if (!x || !y) return base::Fail(!x ? x.error() : y.error());
  if (EC_POINT_get_affine_coordinates(group->get(), product.get(), x->get(), y->get(),
                                      context.get()) != 1) {
    return base::Fail(OpenSslError("EC_POINT_get_affine_coordinates"));
  }
  // The field prime comes from the group, which is alive until this function returns.
  return Compress(x->get(), y->get(), EC_GROUP_get0_field(group->get()), context.get());
}

}  // namespace korvane::keys
