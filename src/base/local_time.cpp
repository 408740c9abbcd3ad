/*
 * Formats a time as RFC 3339 local time, deriving the offset suffix from tm_gmtoff.
 */
#include "base/local_time.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>

namespace korvane::base {

std::string FormatLocalTime(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  // tm_gmtoff counts seconds east of UTC: -12600 gives -210 minutes, printed as "-03:30".
  const long offset_minutes = local.tm_gmtoff / 60;
  if (offset_minutes == 0) return fmt::format("{}Z", std::string_view(text, length));
  return fmt::format("{}{}{:02}:{:02}", std::string_view(text, length), offset_minutes < 0 ? '-' : '+',
                     std::labs(offset_minutes) / 60, std::labs(offset_minutes) % 60);
}

}  // namespace korvane::base
