#pragma once

#include <cstddef>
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

// How much of a peer's or the solver's text goes into an error or a log
// record: enough to tell one error page or message from another, never
// enough to flood a log.
inline constexpr size_t kOutsideTextLimit = 512;

// `text` when it is at most `limit` bytes long; otherwise its first bytes up
// to `limit`, cut before a UTF-8 sequence rather than inside one, followed
// by "… (N bytes)" with N the whole length.
std::string Clip(std::string_view text, size_t limit = kOutsideTextLimit);

// "true" or "false".
inline const char* BoolText(bool value) { return value ? "true" : "false"; }

}  // namespace korvane::base
