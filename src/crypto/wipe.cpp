/*
 * Zeroes byte spans and string contents through OPENSSL_cleanse.
 */
#include "crypto/wipe.hpp"

#include <openssl/crypto.h>

namespace korvane::crypto {

void Wipe(std::span<uint8_t> bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

// Only the size() characters are cleared, not any spare capacity.
void Wipe(std::string& text) { OPENSSL_cleanse(text.data(), text.size()); }

}  // namespace korvane::crypto
