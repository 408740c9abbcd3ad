#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace korvane::crypto {

// Base58 with the Bitcoin alphabet, without checksum or version byte. Each
// leading zero byte is written as a leading "1".
std::string EncodeBase58(std::span<const uint8_t> bytes);

// The inverse of EncodeBase58. Empty text and any character outside the
// alphabet (blanks and line ends included) are errors; the error names the
// offset but never the text, which may be key material.
base::Result<base::Bytes> DecodeBase58(std::string_view text);

}  // namespace korvane::crypto
