#pragma once

#include <string>
#include <string_view>

namespace korvane::base {

// A double-quoted string with backslash escapes for quotes, backslashes,
// control characters and bytes that are not valid UTF-8 (the "%q" form of
// the miner's messages).
std::string Quote(std::string_view text);

// `text` without the ASCII white space (space, tab, line feed, vertical
// tab, form feed, carriage return) at both ends.
std::string_view TrimSpace(std::string_view text);

// "true" or "false".
inline const char* BoolText(bool value) { return value ? "true" : "false"; }

}  // namespace korvane::base
