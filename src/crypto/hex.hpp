#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace korvane::crypto {

// Lower-case hex, two digits per byte.
std::string EncodeHex(std::span<const uint8_t> bytes);

// Hex digits of either case, nothing else (no blanks, no prefix).
base::Result<base::Bytes> DecodeHex(std::string_view text);

}  // namespace korvane::crypto
