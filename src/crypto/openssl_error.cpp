/*
 * Turns the oldest queued OpenSSL error into a base::Error prefixed with the failing step, then
 * empties the queue so that later failures do not report stale entries.
 */
#include "crypto/openssl_error.hpp"

#include <openssl/err.h>

#include <array>

#include <fmt/format.h>

namespace korvane::crypto {

base::Error OpenSslError(std::string_view step) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return base::Error(fmt::format("{}: unknown OpenSSL failure", step));
  std::array<char, 256> reason{};
  ERR_error_string_n(code, reason.data(), reason.size());
  return base::Error(fmt::format("{}: {}", step, reason.data()));
}

}  // namespace korvane::crypto
