/*
 * Fills a buffer of any length from OpenSSL's random generator and stops at the first failing
 * call.
 */
#include "crypto/random.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "crypto/openssl_error.hpp"

namespace korvane::crypto {

base::Status FillRandom(std::span<uint8_t> out) {
  while (!out.empty()) {
    // RAND_bytes takes an int length, so larger buffers are filled in pieces of at most INT_MAX
    // bytes.
    const size_t chunk = std::min<size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) {
      return base::Fail(OpenSslError("RAND_bytes"));
    }
    out = out.subspan(chunk);
  }
  return {};
}

}  // namespace korvane::crypto
