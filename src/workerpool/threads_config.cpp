/*
 * Turns the threads option text into a worker count. ParseInt accepts only a whole signed decimal,
 * and anything empty, "AUTO" or not above zero falls back to AutoThreads.
 */
#include "workerpool/threads_config.hpp"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <string_view>

#include "workerpool/cpu_count.hpp"

namespace korvane::workerpool {
namespace {

int AutoThreads(const std::string& optimizeFor) {
  // A "cuda" target gets exactly one worker.
  return optimizeFor == "cuda" ? 1 : UsableCpuCount();
}

// A decimal integer with an optional sign, nothing else around it.
std::optional<int> ParseInt(std::string_view text) {
  // from_chars rejects a leading '+', so one is stripped here, and "+-5" is refused instead of
  // being read as negative.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Example: "8" and "+8" give 8, "8x" fails because parsing stops before the end, and overflow
  // fails through the returned error code.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

base::Result<int> ParseThreadsConfig(const std::string& threadsStr,
                                     const std::string& optimizeFor) {
  if (threadsStr.empty() || threadsStr == "AUTO") return AutoThreads(optimizeFor);
  const auto value = ParseInt(threadsStr);
  if (!value) return base::Fail(fmt::format("invalid threads value: {}", threadsStr));
  // Example: "0" or "-3" gives the automatic count.
  return *value > 0 ? *value : AutoThreads(optimizeFor);
}

}  // namespace korvane::workerpool
