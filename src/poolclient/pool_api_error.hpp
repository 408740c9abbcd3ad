#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace korvane::poolclient {

// An error the pool reported with a failed HTTP status and a JSON body that
// names it. Carried as the payload of a base::Error (see AsError).
struct PoolAPIError {
  int64_t StatusCode = 0;
  std::string ErrorType;  // the body's "error"
  std::string Message;    // the body's "message"

  // "pool API error <status>" with the type and message that add something.
  std::string Error() const;
  base::Error AsError() const;
};

}  // namespace korvane::poolclient
