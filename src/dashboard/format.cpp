/*
 * Turns counts, rates and durations into the short texts the dashboard shows. formatNumber and
 * formatRate both group digits with addCommas. formatDuration picks one of three shapes by size.
 */
#include "dashboard/format.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

namespace korvane::dashboard {

std::string addCommas(const std::string& text) {
  if (text.size() <= 3) return text;
  std::string result;
  result.reserve(text.size() + text.size() / 3);
  for (size_t i = 0; i < text.size(); ++i) {
    // A comma goes before each position whose count of remaining characters is a multiple of
    // three. For "12345", i=2 leaves 3, which gives "12,345".
    if (i > 0 && (text.size() - i) % 3 == 0) result += ',';
    result += text[i];
  }
  return result;
}

std::string formatNumber(int64_t n) { return addCommas(std::to_string(n)); }

std::string formatRate(double rate) {
  const std::string text = fmt::format("{:.1f}", rate);
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return text;
  // Only the whole part is grouped; the point and the tenth are appended unchanged.
  return addCommas(text.substr(0, dot)) + text.substr(dot);
}

std::string formatDuration(base::Duration duration) {
  using std::chrono::duration_cast;
  if (duration < std::chrono::minutes(1)) {
    const double seconds = std::chrono::duration<double>(duration).count();
    // nearbyint follows the default rounding mode: halves go to the even neighbour.
    return fmt::format("{:.0f}s", std::nearbyint(seconds));
  }
  const auto minutes = duration_cast<std::chrono::minutes>(duration).count();
  if (duration < std::chrono::hours(1)) {
    // Only the seconds past the whole minute are shown: 61 s gives "1m1s".
    const auto seconds = duration_cast<std::chrono::seconds>(duration).count() % 60;
    return fmt::format("{}m{}s", minutes, seconds);
  }
  const auto hours = duration_cast<std::chrono::hours>(duration).count();
  // Minutes are reduced to those past the hour: 90,061 s is 25 h and 1,501 min, which shows as
  // "25h1m".
  return fmt::format("{}h{}m", hours, minutes % 60);
}

}  // namespace korvane::dashboard
