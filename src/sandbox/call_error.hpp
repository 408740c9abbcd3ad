#pragma once

#include <cstring>

#include <fmt/format.h>

#include "base/error.hpp"

namespace korvane::sandbox {

// "<call>: <errno text>", the error of a failed step of the sandbox's set-up.
inline base::Error CallError(const char* call, int error_number) {
  return base::Error(fmt::format("{}: {}", call, std::strerror(error_number)));
}

}  // namespace korvane::sandbox
