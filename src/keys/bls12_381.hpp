#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/result.hpp"

namespace korvane::keys {

// BLS12-381 scalars and G1 points, computed with OpenSSL's EC arithmetic on
// the curve's explicit parameters.

inline constexpr size_t kScalarSize = 32;
inline constexpr size_t kG1CompressedSize = 48;

// An element of the scalar field: a big-endian integer below the group
// order r, zero-padded on the left.
using Scalar = std::array<uint8_t, kScalarSize>;

// A G1 point in the standard 48-byte compressed form (ZCash / IETF
// pairing-friendly curves): big-endian x; in the first byte 0x80 marks the
// compressed form, 0x40 the point at infinity (then every other bit is 0) and
// 0x20 that y is the larger of its two roots.
using G1Compressed = std::array<uint8_t, kG1CompressedSize>;

// `littleEndian` read as an unsigned little-endian integer, reduced modulo r.
base::Result<Scalar> ReduceToScalar(std::span<const uint8_t> littleEndian);

// scalar × the standard G1 generator, compressed.
base::Result<G1Compressed> MultiplyG1Generator(const Scalar& scalar);

}  // namespace korvane::keys
