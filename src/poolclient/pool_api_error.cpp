#include "poolclient/pool_api_error.hpp"

#include <fmt/format.h>

namespace korvane::poolclient {

std::string PoolAPIError::Error() const {
  if (!ErrorType.empty() && !Message.empty() && ErrorType != Message) {
    return fmt::format("pool API error {}: {}: {}", StatusCode, ErrorType, Message);
  }
  if (!Message.empty()) return fmt::format("pool API error {}: {}", StatusCode, Message);
  if (!ErrorType.empty()) return fmt::format("pool API error {}: {}", StatusCode, ErrorType);
  return fmt::format("pool API error {}", StatusCode);
}

base::Error PoolAPIError::AsError() const { return base::Error::WithPayload(Error(), *this); }

}  // namespace korvane::poolclient
