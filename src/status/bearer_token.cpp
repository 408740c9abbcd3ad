/*
 * Holds only the SHA-256 digest of the configured token. It admits a request when the credentials
 * in its Bearer header hash to the same digest. Both sides are hashed, so the compared lengths
 * always match, whatever length was offered.
 */
#include "status/bearer_token.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <span>

namespace korvane::status {
namespace {

constexpr std::string_view kScheme = "bearer";

// Empty only when OpenSSL cannot allocate; then nothing is admitted.
std::optional<crypto::Sha256Digest> DigestOf(std::string_view text) {
  auto digest = crypto::Sha256Hash(
      {std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())});
  if (!digest) return std::nullopt;
  return *digest;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string_view BearerCredentials(std::string_view authorization) {
  // The header needs at least one character past the scheme, so "Bearer" alone yields nothing.
  if (authorization.size() <= kScheme.size()) return {};
  const bool bearer = std::equal(kScheme.begin(), kScheme.end(), authorization.begin(),
                                 [](char expected, char c) {
                                   return expected == std::tolower(static_cast<unsigned char>(c));
                                 });
  // A blank must follow the scheme directly, so "Bearerabc" is refused; "bearer  abc " yields
  // "abc" once the blanks on both sides are trimmed.
  if (!bearer || !IsBlank(authorization[kScheme.size()])) return {};
  std::string_view credentials = authorization.substr(kScheme.size());
  while (!credentials.empty() && IsBlank(credentials.front())) credentials.remove_prefix(1);
  while (!credentials.empty() && IsBlank(credentials.back())) credentials.remove_suffix(1);
  return credentials;
}

BearerToken::BearerToken(const std::string& token) : digest_(DigestOf(token)) {}

bool BearerToken::Admits(std::string_view authorization) const {
  const std::string_view credentials = BearerCredentials(authorization);
  // An empty credential is refused before any hashing.
  if (credentials.empty()) return false;
  const auto offered = DigestOf(credentials);
  // A missing digest on either side refuses; otherwise CRYPTO_memcmp compares all bytes of the
  // fixed-size digests.
  return offered && digest_ &&
         CRYPTO_memcmp(offered->data(), digest_->data(), digest_->size()) == 0;
}

}  // namespace korvane::status
