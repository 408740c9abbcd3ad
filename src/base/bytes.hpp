#pragma once

#include <cstdint>
#include <vector>

namespace korvane::base {

// The byte array type used for seeds, solutions, keys and wire payloads.
using Bytes = std::vector<uint8_t>;

}  // namespace korvane::base
