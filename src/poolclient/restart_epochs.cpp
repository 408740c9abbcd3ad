#include "poolclient/restart_epochs.hpp"

#include <charconv>
#include <optional>

namespace korvane::poolclient {
namespace {

constexpr std::string_view kSolutionEpoch = "Solution epoch ";
constexpr std::string_view kCurrentEpoch = " does not match current epoch ";

std::string_view LeadingDigits(std::string_view text) {
  size_t length = 0;
  while (length < text.size() && text[length] >= '0' && text[length] <= '9') ++length;
  return text.substr(0, length);
}

std::optional<int64_t> EpochValue(std::string_view digits) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

// A pool's message is outside input: a plain scan, no pattern matcher, whose
// stack would grow with the length of a digit run. Each "Solution epoch " is
// looked at once and the digit runs after different ones never overlap.
std::pair<int64_t, int64_t> ParseEpochsFromError(std::string_view errorMessage) {
  for (size_t at = errorMessage.find(kSolutionEpoch); at != std::string_view::npos;
       at = errorMessage.find(kSolutionEpoch, at + 1)) {
    std::string_view rest = errorMessage.substr(at + kSolutionEpoch.size());
    const std::string_view solution = LeadingDigits(rest);
    rest.remove_prefix(solution.size());
    if (solution.empty() || !rest.starts_with(kCurrentEpoch)) continue;
    rest.remove_prefix(kCurrentEpoch.size());
    const std::string_view current = LeadingDigits(rest);
    if (current.empty()) continue;
    const auto solutionEpoch = EpochValue(solution);
    const auto currentEpoch = EpochValue(current);
    if (!solutionEpoch || !currentEpoch) return {0, 0};
    return {*solutionEpoch, *currentEpoch};
  }
  return {0, 0};
}

std::pair<int64_t, int64_t> RestartEpochs(const SubmissionResult& result, int64_t currentEpoch) {
  std::pair<int64_t, int64_t> epochs{0, 0};
  if (result.Response && IsEpochMismatch(*result.Response)) {
    epochs = ParseEpochsFromError(result.Response->Message);
  }
  if (epochs != std::pair<int64_t, int64_t>{0, 0}) return epochs;
  if (currentEpoch < 1) return {1, 2};
  return {currentEpoch - 1, currentEpoch + 1};
}

}  // namespace korvane::poolclient
