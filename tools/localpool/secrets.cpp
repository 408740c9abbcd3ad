/*
 * Makes secrets from printable ASCII by rejection sampling bytes from the cryptographic random
 * source, then draws the three shared secrets. The random buffer is wiped when it goes out of
 * scope, and a partial secret is wiped if drawing fails.
 */
#include "localpool/secrets.hpp"

#include <array>

#include "crypto/random.hpp"
#include "crypto/wipe.hpp"

namespace korvane::localpool {
namespace {

constexpr char kFirstVisible = '!';
// 256 % 94 is 68, so the limit below is 188: bytes 0 to 187 map exactly twice onto each character,
// and bytes 188 to 255 are dropped.
constexpr unsigned kVisibleCount = '~' - '!' + 1;  // 94
// Random bytes at or above this would favour the first characters.
constexpr unsigned kUnbiasedLimit = 256 - 256 % kVisibleCount;

}  // namespace

base::Result<std::string> NewPrintableSecret(size_t length) {
  std::string secret;
  secret.reserve(length);
  std::array<uint8_t, 64> random{};
  crypto::ScopedWipe wipe_random(random);
  // About 188/256 of each 64-byte batch survive, so 128 characters usually take three batches; a
  // length of 0 returns an empty string without drawing.
  while (secret.size() < length) {
    if (auto status = crypto::FillRandom(random); !status) {
      crypto::Wipe(secret);
      return base::Fail(status.error());
    }
    for (uint8_t byte : random) {
      // Once the secret is full, the rest of the batch is skipped rather than used.
      if (byte >= kUnbiasedLimit || secret.size() == length) continue;
      secret.push_back(static_cast<char>(kFirstVisible + byte % kVisibleCount));
    }
  }
  return secret;
}

base::Result<SharedSecrets> NewSharedSecrets() {
  auto layer1 = NewPrintableSecret(kSecretLength);
  auto pool = NewPrintableSecret(kSecretLength);
  auto label = NewPrintableSecret(kNonceLabelLength);
  // All three are drawn before any is checked, and the first failure in this order is the one
  // reported.
  for (const auto* part : {&layer1, &pool, &label}) {
    if (!*part)
      return base::Fail(base::Error::Wrap("failed to make shared secrets", part->error()));
  }
  return SharedSecrets{
      .layer1_secret = *layer1, .pool_shared_secret = *pool, .pool_nonce_label = *label};
}

}  // namespace korvane::localpool
