/*
 * Wraps OpenSSL's EVP digest API for SHA-256. New allocates a context, hands it to a unique_ptr
 * whose deleter frees it, and initialises it. Update feeds bytes into that context, and Finish
 * writes the 32-byte digest. Sha256Hash runs New, Update and Finish once over several spans and
 * returns the first error it meets.
 */
#include "crypto/sha256.hpp"

#include <openssl/evp.h>

#include "crypto/openssl_error.hpp"

namespace korvane::crypto {

void Sha256Hasher::ContextDeleter::operator()(EVP_MD_CTX* context) const {
  EVP_MD_CTX_free(context);
}

base::Result<Sha256Hasher> Sha256Hasher::New() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return base::Fail(OpenSslError("EVP_MD_CTX_new"));
  // The hasher takes ownership before initialisation, so the context is freed even when
  // EVP_DigestInit_ex2 fails.
  Sha256Hasher hasher(context);
  if (EVP_DigestInit_ex2(context, EVP_sha256(), nullptr) != 1) {
    return base::Fail(OpenSslError("EVP_DigestInit_ex2"));
  }
  return hasher;
}

base::Status Sha256Hasher::Update(std::span<const uint8_t> input) {
  if (EVP_DigestUpdate(context_.get(), input.data(), input.size()) != 1) {
    return base::Fail(OpenSslError("EVP_DigestUpdate"));
  }
  return {};
}

base::Result<Sha256Digest> Sha256Hasher::Finish() {
  Sha256Digest digest;
  unsigned int size = 0;
  // A reported length other than 32 also counts as a failure.
  if (EVP_DigestFinal_ex(context_.get(), digest.data(), &size) != 1 || size != digest.size()) {
    return base::Fail(OpenSslError("EVP_DigestFinal_ex"));
  }
  return digest;
}

base::Result<Sha256Digest> Sha256Hash(std::initializer_list<std::span<const uint8_t>> parts) {
  auto hasher = Sha256Hasher::New();
  if (!hasher) return base::Fail(hasher.error());
  for (const auto& part : parts) {
    if (auto status = hasher->Update(part); !status) return base::Fail(status.error());
  }
  return hasher->Finish();
}

}  // namespace korvane::crypto
