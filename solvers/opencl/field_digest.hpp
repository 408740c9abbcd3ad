#pragma once

#include <initializer_list>
#include <string_view>

#include "crypto/blake3.hpp"

namespace korvane::solveropencl {

// The BLAKE3 digest of `fields`, each preceded by its length, so that no two
// different lists of fields give the same input.
crypto::Blake3Digest DigestOfFields(std::initializer_list<std::string_view> fields);

}  // namespace korvane::solveropencl
