#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::base {

// A whole decimal number with an optional sign, nothing else (no blanks), in
// the range of int64_t.
std::optional<int64_t> ParseInt64(std::string_view text);

// A floating-point number with an optional sign: decimal ("2.5", "1e-3"),
// "inf" or "nan" in any case; nothing else, and nothing that overflows a
// double.
std::optional<double> ParseFloat64(std::string_view text);

}  // namespace korvane::base
