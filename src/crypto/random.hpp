#pragma once

#include <cstdint>
#include <span>

#include "base/result.hpp"

namespace korvane::crypto {

// Fills `out` from the cryptographically secure random source.
base::Status FillRandom(std::span<uint8_t> out);

}  // namespace korvane::crypto
