#pragma once

#include <string_view>

#include "base/error.hpp"

namespace korvane::crypto {

// An error for a failed OpenSSL call: "<step>: <OpenSSL's reason>", taking
// (and clearing) the thread's OpenSSL error queue.
base::Error OpenSslError(std::string_view step);

}  // namespace korvane::crypto
