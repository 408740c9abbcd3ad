#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace korvane::base {

// The byte array type used for seeds, solutions, keys and wire payloads.
using Bytes = std::vector<uint8_t>;

// The bytes of a text, for hashing and encoding.
inline std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace korvane::base
