/*
 * Formats a pool-reported failure as one line from its HTTP status, error type and message, and
 * wraps it as a base::Error that carries the struct itself as payload.
 */
#include "poolclient/pool_api_error.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace korvane::poolclient {

// Both texts are the pool's, so each is clipped.
std::string PoolAPIError::Error() const {
  const std::string type = base::Clip(ErrorType);
  const std::string message = base::Clip(Message);
  // The test uses the unclipped texts and the output uses the clipped ones. A type equal to the
  // message prints once; status 400 with only type "x" gives "pool API error 400: x".
  if (!ErrorType.empty() && !Message.empty() && ErrorType != Message) {
    return fmt::format("pool API error {}: {}: {}", StatusCode, type, message);
  }
  if (!Message.empty()) return fmt::format("pool API error {}: {}", StatusCode, message);
  if (!ErrorType.empty()) return fmt::format("pool API error {}: {}", StatusCode, type);
  return fmt::format("pool API error {}", StatusCode);
}

base::Error PoolAPIError::AsError() const { return base::Error::WithPayload(Error(), *this); }

}  // namespace korvane::poolclient
