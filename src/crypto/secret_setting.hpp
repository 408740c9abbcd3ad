#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.hpp"

namespace korvane::crypto {

// Checks that the deployment secret `key` is set and exactly `size` bytes
// long. Errors name the setting, never its value.
base::Status CheckSecretSetting(std::string_view value, std::string_view key, size_t size);

}  // namespace korvane::crypto
