/*
 * Builds JSON log lines. A visitor renders each field value to JSON text, a sorted map collects
 * these with the fixed members, and the joined line is then HTML-escaped. Strings are dumped with
 * invalid UTF-8 replaced rather than thrown on.
 */
#include "base/log_record.hpp"

#include <charconv>
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "base/local_time.hpp"

namespace korvane::base {
namespace {

std::string JsonString(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string JsonValue(const LogValue& value) {
  struct Visitor {
    std::string operator()(const std::string& s) const { return JsonString(s); }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(uint64_t u) const { return std::to_string(u); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(double d) const { return FormatJsonFloat(d); }
  };
  return std::visit(Visitor{}, value.Get());
}

// Every '<', '>' and '&' of an encoded record sits inside a JSON string.
std::string EscapeHtmlCharacters(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string_view LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Fatal: return "fatal";
    case LogLevel::Error: return "error";
    case LogLevel::Warning: return "warning";
    case LogLevel::Info: return "info";
    case LogLevel::Debug: return "debug";
  }
  // Reached only for a value outside the enumerators.
  return "unknown";
}

std::string FormatJsonFloat(double value) {
  if (!std::isfinite(value)) {
    // JSON has no non-finite numbers, so these become the strings "NaN", "+Inf" and "-Inf".
    return JsonString(std::isnan(value) ? "NaN" : (value > 0 ? "+Inf" : "-Inf"));
  }
  const double magnitude = std::fabs(value);
  const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
  char text[400];
  // Both calls give the shortest text that reads back as the same value; fixed notation is forced
  // in the plain range, while outside it to_chars picks its own form.
  auto result = plain ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed)
                      : std::to_chars(text, text + sizeof text, value);
  std::string number(text, result.ptr);
  const size_t n = number.size();
  // Drops the exponent's leading zero: "1e-07" (n = 5) matches "e-0" at index 1, and erasing index
  // 3 gives "1e-7".
  if (!plain && n >= 4 && number.compare(n - 4, 3, "e-0") == 0) number.erase(n - 2, 1);
  return number;
}

std::string EncodeLogRecord(LogLevel level, std::string_view message,
                            std::chrono::system_clock::time_point when,
                            const std::vector<LogField>& fields, const std::optional<Error>& error) {
  std::map<std::string, std::string> members;
  // A repeated key keeps its last value, and the members set below replace any field named
  // "error", "level", "msg" or "time".
  for (const auto& [key, value] : fields) members[key] = JsonValue(value);
  if (error) members["error"] = JsonString(error->Text());
  members["level"] = JsonString(LogLevelName(level));
  members["msg"] = JsonString(message);
  members["time"] = JsonString(FormatLocalTime(when));

  std::string line = "{";
  for (const auto& [key, value] : members) {
    // Puts a comma before every member except the first, which follows the opening brace.
    if (line.size() > 1) line += ',';
    line += JsonString(key);
    line += ':';
    line += value;
  }
  line += "}\n";
  return EscapeHtmlCharacters(line);
}

}  // namespace korvane::base
