// The pool Manager's side used by the rest of the miner: credential getters,
// solution submission with its forced restart, and the client swap.
#include <charconv>
#include <regex>

#include "base/logger.hpp"
#include "poolclient/manager.hpp"

namespace korvane::poolclient {
namespace {

std::string RestartReason(const SubmissionResult& result) {
  if (result.Response && result.Response->Error == "not_trainer") {
    return "not_trainer error - node assignment changed";
  }
  if (result.Response && IsEpochMismatch(*result.Response)) return "epoch mismatch";
  return "submission error requiring restart";
}

bool ParseEpoch(const std::ssub_match& digits, int64_t& value) {
  const char* first = &*digits.first;
  const char* last = first + digits.length();
  const auto [end, error] = std::from_chars(first, last, value);
  return error == std::errc() && end == last;
}

}  // namespace

int64_t Manager::GetCurrentEpoch() {
  std::shared_lock lock(statusMu);
  return status.CurrentEpoch;
}

std::pair<std::string, std::string> Manager::GetTrainerCredentials() const {
  std::shared_lock lock(statusMu);
  return {status.TrainerPK, status.TrainerPOP};
}

std::pair<std::string, std::string> Manager::GetSignerCredentials() {
  std::shared_lock lock(statusMu);
  base::log::Debug("🔍 GetSignerCredentials called on Manager@{} - status.SignerPK={}, status.TrainerPK={}",
                   fmt::ptr(this), status.SignerPK, status.TrainerPK);
  if (!status.SignerPK.empty() && !status.SignerPOP.empty()) {
    base::log::Debug("🎯 GetSignerCredentials returning SignerPK={}", status.SignerPK);
  } else {
    base::log::Debug("🎯 GetSignerCredentials fallback returning TrainerPK={}", status.TrainerPK);
  }
  return activeCredentialsUnlocked();
}

std::string Manager::GetComputorPK() {
  std::shared_lock lock(statusMu);
  return status.ComputorPK.empty() ? status.TrainerPK : status.ComputorPK;
}

std::string Manager::GetSegmentVRHash() {
  std::shared_lock lock(statusMu);
  return status.SegmentVRHash;
}

SubmissionOutcome Manager::SubmitSolution(const base::ContextPtr& call_ctx, const SolutionData& solution) {
  SubmissionOutcome outcome = currentClient()->SubmitSolution(call_ctx, solution);
  if (!outcome.result.RequiresRestart) return outcome;

  const std::string reason = RestartReason(outcome.result);
  base::log::Warning("🔄 {} detected - triggering immediate restart", reason);
  EpochChangeCallback callback;
  {
    std::lock_guard lock(callbackMu);
    callback = onEpochChange;
  }
  if (!callback) {
    base::log::Error("🚨 Epoch change callback is NIL - cannot trigger restart for {}!", reason);
    return outcome;
  }
  base::log::Info("🔄 Epoch change callback is set - triggering restart for {}", reason);
  startForcedRestart(outcome.result, reason, std::move(callback));
  return outcome;
}

void Manager::startForcedRestart(const SubmissionResult& result, const std::string& reason,
                                 EpochChangeCallback callback) {
  std::lock_guard lock(restartTasksMu);
  std::erase_if(restartTasks, [](const std::future<void>& task) {
    return task.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  restartTasks.push_back(std::async(std::launch::async, [this, result, reason, callback] {
    forceRestart(result, reason, callback);
  }));
}

void Manager::forceRestart(const SubmissionResult& result, const std::string& reason,
                           const EpochChangeCallback& callback) {
  std::pair<int64_t, int64_t> epochs{0, 0};
  if (result.Response && IsEpochMismatch(*result.Response)) {
    epochs = ParseEpochsFromError(result.Response->Message);
  }
  // Without usable numbers, a pair around the current epoch: always two
  // different values, so the receiver sees an epoch change.
  if (epochs == std::pair<int64_t, int64_t>{0, 0}) {
    const int64_t current = GetCurrentEpoch();
    epochs = current < 1 ? std::pair<int64_t, int64_t>{1, 2}
                         : std::pair<int64_t, int64_t>{current - 1, current + 1};
  }
  base::log::Info("🔄 Forcing restart due to {}: {} → {}", reason, epochs.first, epochs.second);
  callback(epochs.first, epochs.second);
}

base::Status Manager::UpdateClient(const std::optional<Config>& newConfig) {
  if (!newConfig) return base::Fail("config cannot be nil");
  std::shared_ptr<const Client> replacement = NewClient(*newConfig);
  {
    std::lock_guard lock(clientMu);
    client = std::move(replacement);
  }
  base::log::Debug("🔄 Pool client updated with new URL: {}", newConfig->BaseURL);
  return {};
}

std::pair<int64_t, int64_t> ParseEpochsFromError(const std::string& errorMessage) {
  static const std::regex pattern(R"(Solution epoch (\d+) does not match current epoch (\d+))");
  std::smatch match;
  int64_t solution_epoch = 0;
  int64_t current_epoch = 0;
  if (!std::regex_search(errorMessage, match, pattern) || !ParseEpoch(match[1], solution_epoch) ||
      !ParseEpoch(match[2], current_epoch)) {
    return {0, 0};
  }
  return {solution_epoch, current_epoch};
}

}  // namespace korvane::poolclient
