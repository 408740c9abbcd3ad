#pragma once

#include <cstdint>
#include <string>

#include "base/duration.hpp"

namespace korvane::dashboard {

// Inserts a "," before every group of three digits counted from the end:
// "1234567" becomes "1,234,567"; texts of up to three characters are unchanged.
std::string addCommas(const std::string& text);

// 1234567 -> "1,234,567".
std::string formatNumber(int64_t n);

// One decimal, rounded to the nearest tenth, with separators in the whole
// part: 1234.56 -> "1,234.6". Texts without a decimal point (infinities,
// not-a-number) come back unformatted.
std::string formatRate(double rate);

// The screen's short duration: "45s" under a minute (rounded, halves to even),
// "1m1s" under an hour, "25h1m" from an hour on (seconds dropped).
std::string formatDuration(base::Duration duration);

}  // namespace korvane::dashboard
