#pragma once

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

#include "base/result.hpp"

namespace korvane::crypto {

inline constexpr size_t kSha256DigestSize = 32;
using Sha256Digest = std::array<uint8_t, kSha256DigestSize>;

// An incremental SHA-256 (OpenSSL EVP), for inputs fed piece by piece such
// as a download.
class Sha256Hasher {
 public:
  static base::Result<Sha256Hasher> New();

  base::Status Update(std::span<const uint8_t> input);
  // The digest of everything fed so far; the hasher is spent afterwards.
  base::Result<Sha256Digest> Finish();

 private:
  struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const;
  };
  explicit Sha256Hasher(EVP_MD_CTX* context) : context_(context) {}

  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context_;
};

// SHA-256 of the concatenation of `parts`.
base::Result<Sha256Digest> Sha256Hash(std::initializer_list<std::span<const uint8_t>> parts);

}  // namespace korvane::crypto
