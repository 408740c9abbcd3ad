#pragma once

#include <cstddef>
#include <string>

#include "base/result.hpp"

namespace korvane::localpool {

// The secrets a miner shares with this pool and with its solver program.
// Never logged or printed.
struct SharedSecrets {
  std::string layer1_secret;       // 128 printable ASCII characters
  std::string pool_shared_secret;  // 128 printable ASCII characters
  std::string pool_nonce_label;    // 13 ASCII bytes
};

inline constexpr size_t kSecretLength = 128;
inline constexpr size_t kNonceLabelLength = 13;

// `length` characters drawn uniformly from the 94 visible ASCII characters
// ('!' to '~') with the cryptographic random source.
base::Result<std::string> NewPrintableSecret(size_t length);

base::Result<SharedSecrets> NewSharedSecrets();

}  // namespace korvane::localpool
