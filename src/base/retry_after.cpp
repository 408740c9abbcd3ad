/*
 * Turns a Retry-After value into a wait. A digits-only value is read as seconds and anything else
 * as a date through curl_getdate, and the result is capped at 2^32 seconds.
 */
#include "base/retry_after.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "base/parse_number.hpp"
#include "base/text.hpp"

namespace korvane::base {
namespace {

// Far beyond any wait a client honours; keeps the arithmetic in range.
constexpr int64_t kLongestSeconds = int64_t{1} << 32;

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::optional<Duration> ParseRetryAfter(std::string_view value,
                                        std::chrono::system_clock::time_point now) {
  const std::string_view text = TrimSpace(value);
  if (AllDigits(text)) {
    const auto seconds = ParseInt64(text);
    // ParseInt64 can fail here only on overflow, so "120" gives 120 s and a twenty-digit value
    // gives the cap.
    return std::chrono::seconds(seconds ? std::min(*seconds, kLongestSeconds) : kLongestSeconds);
  }
  const time_t at = curl_getdate(std::string(text).c_str(), nullptr);
  if (at < 0) return std::nullopt;
  // A date centuries ahead would overflow the clock's nanoseconds.
  if (at - std::chrono::system_clock::to_time_t(now) > kLongestSeconds) {
    return std::chrono::seconds(kLongestSeconds);
  }
  const auto wait = std::chrono::system_clock::from_time_t(at) - now;
  // A date already past gives a negative difference, which is raised to zero.
  return std::max(std::chrono::duration_cast<Duration>(wait), Duration::zero());
}

}  // namespace korvane::base
