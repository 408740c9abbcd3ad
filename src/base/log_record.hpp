#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/log_value.hpp"

namespace korvane::base {

enum class LogLevel { Fatal, Error, Warning, Info, Debug };

std::string_view LogLevelName(LogLevel level);

using LogField = std::pair<std::string, LogValue>;

// One log line: a JSON object with its keys in lexicographic order ("error",
// "level", "msg", "time" and the fields), "<", ">" and "&" escaped as \u003c,
// \u003e and \u0026, ended by a line feed.
std::string EncodeLogRecord(LogLevel level, std::string_view message,
                            std::chrono::system_clock::time_point when,
                            const std::vector<LogField>& fields, const std::optional<Error>& error);

// A float as a JSON number: the shortest text that reads back as the same
// value, without an exponent for magnitudes from 1e-6 up to 1e21.
std::string FormatJsonFloat(double value);

}  // namespace korvane::base
