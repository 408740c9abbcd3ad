/*
 * Formats nanosecond durations as compact text, choosing ns, µs, ms or an h/m/s form by magnitude,
 * with FixedPoint trimming trailing fractional zeros.
 */
#include "base/duration.hpp"

#include <cstdint>
#include <string>

namespace korvane::base {
namespace {

// "<whole>[.<fraction without trailing zeros>]" of value / 10^digits.
std::string FixedPoint(uint64_t value, int digits) {
  uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string text = std::to_string(value / scale);
  uint64_t fraction = value % scale;
  if (fraction == 0) return text;
  std::string decimals = std::to_string(fraction);
  // Padding restores the leading zeros, e.g. 1005 with 3 digits gives fraction 5, padded to "005",
  // so "1.005".
  decimals.insert(0, static_cast<size_t>(digits) - decimals.size(), '0');
  decimals.erase(decimals.find_last_not_of('0') + 1);
  return text + "." + decimals;
}

}  // namespace

std::string FormatDuration(Duration d) {
  const int64_t ns = d.count();
  if (ns == 0) return "0s";
  const std::string sign = ns < 0 ? "-" : "";
  // Negating in unsigned arithmetic keeps the most negative value from overflowing.
  const uint64_t u = ns < 0 ? uint64_t{0} - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);

  constexpr uint64_t kMicro = 1'000, kMilli = 1'000'000, kSecond = 1'000'000'000;
  constexpr uint64_t kMinute = 60 * kSecond, kHour = 60 * kMinute;
  if (u < kMicro) return sign + std::to_string(u) + "ns";
  if (u < kMilli) return sign + FixedPoint(u, 3) + "µs";
  if (u < kSecond) return sign + FixedPoint(u, 6) + "ms";

  // E.g. 90s leaves 30s after whole minutes, giving "30s" and then "1m30s".
  std::string text = FixedPoint(u % kMinute, 9) + "s";
  if (u >= kMinute) text = std::to_string((u % kHour) / kMinute) + "m" + text;
  if (u >= kHour) text = std::to_string(u / kHour) + "h" + text;
  return sign + text;
}

}  // namespace korvane::base
