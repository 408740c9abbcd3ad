/*
 * Checks that a secret setting is present and exactly the required length, naming only the
 * setting's key in errors.
 */
#include "crypto/secret_setting.hpp"

#include <fmt/format.h>

namespace korvane::crypto {

base::Status CheckSecretSetting(std::string_view value, std::string_view key, size_t size) {
  // An empty value is reported as unset, not as the wrong length.
  if (value.empty()) return base::Fail(fmt::format("{} is not set", key));
  if (value.size() != size) {
    return base::Fail(fmt::format("{} must be exactly {} bytes long", key, size));
  }
  return {};
}

}  // namespace korvane::crypto
