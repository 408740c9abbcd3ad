#include "crypto/matrix_stream.hpp"

#include "crypto/blake3.hpp"

namespace korvane::crypto {

void GenerateMatrixStream(std::span<const uint8_t, kMatrixSeedSize> seed,
                          std::span<uint8_t, kMatrixStreamSize> out) {
  Blake3Hasher hasher;
  hasher.Update(seed);
  hasher.Finalize(out);
}

}  // namespace korvane::crypto
