#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "crypto/sha256.hpp"

namespace korvane::status {

// The one token a listener accepts. The comparison takes the same time
// whatever the offered token holds, so timing tells an attacker nothing
// about how much of it was right; the token itself is kept only as a digest.
class BearerToken {
 public:
  explicit BearerToken(const std::string& token);

  // Whether an Authorization header's value is "Bearer <the token>" (the
  // scheme's case does not matter; one or more blanks after it).
  bool Admits(std::string_view authorization) const;

 private:
  std::optional<crypto::Sha256Digest> digest_;
};

// The credentials of a "Bearer <credentials>" header value; empty for any
// other scheme or form.
std::string_view BearerCredentials(std::string_view authorization);

}  // namespace korvane::status
