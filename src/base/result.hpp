#pragma once

#include <expected>
#include <optional>

#include "base/error.hpp"

namespace korvane::base {

// A value or the error that prevented it.
template <class T>
using Result = std::expected<T, Error>;

// Success or an error, for operations without a value.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected(Error(std::move(text)));
}

}  // namespace korvane::base
