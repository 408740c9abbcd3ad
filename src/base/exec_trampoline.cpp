#include "base/exec_trampoline.hpp"

#include <fmt/format.h>

#include "base/parse_number.hpp"

namespace korvane::base {
namespace {

// "<parent> <prepared>\n", then each confinement entry as "<length>:<bytes>",
// since an entry may hold any byte (a compiled filter). A prepared
// environment has its length before it the same way.
constexpr char kHeaderEnd = '\n';
constexpr char kLengthEnd = ':';

// The decimal number at the front of `bytes` up to `end`, consumed with it.
std::optional<int64_t> TakeNumber(std::string_view& bytes, char end) {
  const size_t stop = bytes.find(end);
  if (stop == std::string_view::npos) return std::nullopt;
  const auto number = ParseInt64(bytes.substr(0, stop));
  bytes.remove_prefix(stop + 1);
  return number;
}

}  // namespace

std::string EncodeTrampolineStart(const TrampolineStart& start) {
  std::string bytes = fmt::format("{} {}{}", start.parent, start.prepared ? 1 : 0, kHeaderEnd);
  for (const std::string& entry : start.confinement) {
    bytes += fmt::format("{}{}", entry.size(), kLengthEnd);
    bytes += entry;
  }
  return bytes;
}

std::optional<TrampolineStart> DecodeTrampolineStart(std::string_view bytes) {
  TrampolineStart start;
  const auto parent = TakeNumber(bytes, ' ');
  const auto prepared = TakeNumber(bytes, kHeaderEnd);
  if (!parent || *parent <= 0 || !prepared || (*prepared != 0 && *prepared != 1)) return std::nullopt;
  start.parent = static_cast<pid_t>(*parent);
  start.prepared = *prepared == 1;
  while (!bytes.empty()) {
    const auto length = TakeNumber(bytes, kLengthEnd);
    if (!length || *length < 0 || static_cast<uint64_t>(*length) > bytes.size()) return std::nullopt;
    start.confinement.emplace_back(bytes.substr(0, static_cast<size_t>(*length)));
    bytes.remove_prefix(static_cast<size_t>(*length));
  }
  return start;
}

std::string EncodePreparedEnvironment(const std::vector<std::string>& environment) {
  std::string entries;
  for (const std::string& entry : environment) {
    entries += entry;
    entries += '\0';
  }
  return fmt::format("{}{}", entries.size(), kLengthEnd) + entries;
}

std::optional<std::string_view> DecodePreparedEnvironment(std::string_view message) {
  const auto length = TakeNumber(message, kLengthEnd);
  if (!length || *length < 0 || static_cast<uint64_t>(*length) != message.size() ||
      message.size() > kMaxPreparedEnvironment || (!message.empty() && message.back() != '\0')) {
    return std::nullopt;
  }
  return message;
}

}  // namespace korvane::base
