/*
 * Hashes a list of texts so that the boundaries between fields count, not only their bytes.
 */
#include "opencl/field_digest.hpp"

#include <array>
#include <cstdint>

#include "base/bytes.hpp"

namespace korvane::solveropencl {

crypto::Blake3Digest DigestOfFields(std::initializer_list<std::string_view> fields) {
  crypto::Blake3Hasher hasher;
  for (std::string_view field : fields) {
    std::array<uint8_t, 8> length;
    for (size_t byte = 0; byte < length.size(); ++byte) {
      // The length goes in as 8 little-endian bytes: a 2-byte field gives 02 00 00 00 00 00 00 00,
      // so {"ab","c"} and {"a","bc"} hash differently.
      length[byte] = static_cast<uint8_t>(static_cast<uint64_t>(field.size()) >> (8 * byte));
    }
    hasher.Update(length);
    hasher.Update(base::AsBytes(field));
  }
  crypto::Blake3Digest digest;
  hasher.Finalize(digest);
  return digest;
}

}  // namespace korvane::solveropencl
