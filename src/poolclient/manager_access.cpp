// The pool Manager's side used by the rest of the miner: credential getters,
// solution submission with its forced restart, and the client swap.
#include "base/logger.hpp"
#include "base/text.hpp"
#include "poolclient/manager.hpp"
#include "poolclient/restart_epochs.hpp"

namespace korvane::poolclient {
namespace {

// not_trainer is tested first, so it names the reason even when the response would also count as
// an epoch mismatch.
std::string RestartReason(const SubmissionResult& result) {
  if (result.Response && result.Response->Error == "not_trainer") {
    return "not_trainer error - node assignment changed";
  }
  if (result.Response && IsEpochMismatch(*result.Response)) return "epoch mismatch";
  return "submission error requiring restart";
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

// The shared lock is held until the return, so the logged branch and the returned pair come from
// the same snapshot.
std::pair<std::string, std::string> Manager::GetSignerCredentials() {
  std::shared_lock lock(statusMu);
  base::log::Debug("🔍 GetSignerCredentials called on Manager@{} - status.SignerPK={}, status.TrainerPK={}",
                   fmt::ptr(this), base::Clip(status.SignerPK), base::Clip(status.TrainerPK));
  if (!status.SignerPK.empty() && !status.SignerPOP.empty()) {
    base::log::Debug("🎯 GetSignerCredentials returning SignerPK={}", base::Clip(status.SignerPK));
  } else {
    base::log::Debug("🎯 GetSignerCredentials fallback returning TrainerPK={}",
                     base::Clip(status.TrainerPK));
  }
  // Applies the same both-texts-set test that the log branch above uses.
  return activeCredentialsUnlocked();
}

// Falls back to TrainerPK only when ComputorPK is empty.
std::string Manager::GetComputorPK() {
  std::shared_lock lock(statusMu);
  return status.ComputorPK.empty() ? status.TrainerPK : status.ComputorPK;
}

std::string Manager::GetSegmentVRHash() {
  std::shared_lock lock(statusMu);
  return status.SegmentVRHash;
}

// The outcome is returned unchanged whether or not a restart is started. The restart runs on its
// own task, so the submitter never waits for the callback.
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
  // Without an epoch callback, nothing restarts, and the outcome is still returned.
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
  // Finished futures are pruned before each push so the list does not keep growing. A zero wait
  // only polls and never blocks.
  std::erase_if(restartTasks, [](const std::future<void>& task) {
    return task.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  // The task captures copies of result, reason and callback, because the caller's objects end when
  // SubmitSolution returns.
  restartTasks.push_back(std::async(std::launch::async, [this, result, reason, callback] {
    forceRestart(result, reason, callback);
  }));
}

void Manager::forceRestart(const SubmissionResult& result, const std::string& reason,
                           const EpochChangeCallback& callback) {
  // RestartEpochs uses the epochs parsed from a mismatch message when it finds them. Otherwise it
  // uses one below and one above the current epoch: 300 gives callback(299, 301), and any current
  // epoch below 1 gives (1, 2).
  const auto epochs = RestartEpochs(result, GetCurrentEpoch());
  base::log::Info("🔄 Forcing restart due to {}: {} → {}", reason, epochs.first, epochs.second);
  callback(epochs.first, epochs.second);
}

base::Status Manager::UpdateClient(const std::optional<Config>& newConfig) {
  if (!newConfig) return base::Fail("config cannot be nil");
  // The new client is built before clientMu is taken, so the lock is held only for the swap.
  std::shared_ptr<const Client> replacement = NewClient(*newConfig);
  {
    std::lock_guard lock(clientMu);
    client = std::move(replacement);
  }
  base::log::Debug("🔄 Pool client updated with new URL: {}", base::Clip(newConfig->BaseURL));
  return {};
}

}  // namespace korvane::poolclient
