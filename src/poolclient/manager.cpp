/*
 * Keeps a worker registered with the pool and turns what the pool answers into shared status and
 * callbacks. Start checks the interval and creates a cancellable context under lifecycleMu. It
 * then runs a retried registration bounded by StartupTimeout, and only after that succeeds does it
 * spawn the check-in thread. That thread wakes at each tick and runs a retried check-in bounded by
 * CheckinTimeout. A successful check-in goes through processCheckinResult, which rewrites the
 * status under statusMu and then fires the epoch and credential callbacks with no lock held. Stop
 * and the destructor cancel the context, join the thread and then wait for forced-restart tasks,
 * in that order.
 */
#include "poolclient/manager.hpp"

#include "base/logger.hpp"
#include "base/text.hpp"
#include "poolclient/checkin_schedule.hpp"

namespace korvane::poolclient {
namespace {

// Below this epoch the pool's segment VR hash is not reported in the log.
constexpr int64_t kFirstEpochWithSegmentHash = 282;

}  // namespace

ManagerConfig DefaultManagerConfig() { return ManagerConfig{}; }

// Writes through the optional RetryConfig that DefaultManagerConfig fills, so only the check-in
// interval and the initial registration's first pause differ from the defaults.
ManagerConfig ManagerConfigWithTimings(const base::Timings& timings) {
  ManagerConfig config = DefaultManagerConfig();
  config.CheckinInterval = timings.checkin_interval;
  config.RetryConfig->InitialDelay = timings.retry_initial_delay;
  return config;
}

// The retryers and breaker are built from this->config, the member, because the parameter has
// already been moved from; this works only because config is declared before them.
Manager::Manager(std::shared_ptr<const Client> client, ManagerConfig config)
    : config(std::move(config)),
      retryer(errors::NewRetryer(this->config.RetryConfig)),
      checkinRetryer(this->config.CheckinRetryConfig),
      circuitBreaker(errors::NewCircuitBreaker(this->config.CircuitBreakerConfig)),
      client(std::move(client)) {}

std::unique_ptr<Manager> NewManager(std::shared_ptr<const Client> client,
                                    std::optional<ManagerConfig> config) {
  return std::make_unique<Manager>(std::move(client), config.value_or(DefaultManagerConfig()));
}

// Both steps can run again after Stop: checkinTask has already been moved out, so nothing is
// joined twice, and the restart list is already empty.
Manager::~Manager() {
  stopCheckinTask();
  waitForRestartTasks();
}

void Manager::waitForRestartTasks() {
  std::list<std::future<void>> pending;
  {
    std::lock_guard lock(restartTasksMu);
    // The list is taken under the lock and destroyed after it is released, so the blocking wait on
    // each future happens without holding restartTasksMu.
    pending.swap(restartTasks);
  }
  // Destroying a future of std::async waits for its task.
}

void Manager::SetEpochChangeCallback(EpochChangeCallback callback) {
  std::lock_guard lock(callbackMu);
  onEpochChange = std::move(callback);
}

void Manager::SetCredentialSyncCallback(CredentialSyncCallback callback) {
  std::lock_guard lock(callbackMu);
  onCredentialSync = std::move(callback);
}

void Manager::SetCheckinCallback(CheckinCallback callback) {
  std::lock_guard lock(callbackMu);
  onCheckin = std::move(callback);
}

// The callback is copied under callbackMu and called outside it, so a callback may call the
// setters without deadlocking on that mutex.
void Manager::reportCheckin(bool ok) {
  CheckinCallback callback;
  {
    std::lock_guard lock(callbackMu);
    callback = onCheckin;
  }
  if (callback) callback(ok);
}

base::Status Manager::Start(const base::ContextPtr& parent) {
  if (config.CheckinInterval <= base::Duration::zero()) {
    return base::Fail("check-in interval must be positive");
  }
  base::ContextPtr own;
  {
    std::lock_guard lock(lifecycleMu);
    // ctx is never cleared in this file, not even by Stop, so a second Start on the same manager
    // fails here.
    if (ctx) return base::Fail("pool client manager already started");
    // own is a copy, so the registration and the thread can use the context without holding
    // lifecycleMu during the blocking registration.
    std::tie(ctx, cancel) = base::Context::WithCancel(parent);
    own = ctx;
  }
  base::log::Info("Starting pool client manager...");
  // Runs outside the lock; a Stop during it finds cancel set and cancels own, which also ends the
  // bounded registration context.
  if (auto registered = initialRegistration(own); !registered) return registered;
  {
    std::lock_guard lock(lifecycleMu);
    // The thread captures own by value, which keeps the context alive for as long as the loop
    // runs.
    checkinTask = std::thread([this, own] { runCheckins(own); });
  }
  base::log::Info("Pool client manager started with {} check-in interval",
                  base::FormatDuration(config.CheckinInterval));
  return {};
}

void Manager::Stop() {
  {
    std::lock_guard lock(lifecycleMu);
    // A manager that was never started has no cancel, so Stop does nothing.
    if (!cancel) return;
  }
  base::log::Info("Stopping pool client manager...");
  stopCheckinTask();
  waitForRestartTasks();
  base::log::Info("Pool client manager stopped");
}

void Manager::stopCheckinTask() {
  std::thread task;
  base::CancelFunc cancel_now;
  {
    std::lock_guard lock(lifecycleMu);
    cancel_now = cancel;
    task = std::move(checkinTask);
  }
  // Cancel and join happen outside lifecycleMu, so waiting for the thread never blocks Start or
  // Stop on that mutex.
  if (cancel_now) cancel_now();
  if (task.joinable()) task.join();
}

// Returns a shared_ptr copy, so a client swapped out by UpdateClient stays alive until every call
// already using it ends.
std::shared_ptr<const Client> Manager::currentClient() const {
  std::lock_guard lock(clientMu);
  return client;
}

base::Result<RegistrationResult> Manager::registerOnce(const base::ContextPtr& attempt_ctx,
                                                       const RegistrationContext& context) const {
  auto outcome = currentClient()->RegisterWorker(attempt_ctx, context);
  // Only the outcome's cause becomes the failure; the step-described result.Error is dropped here.
  if (outcome.error) return base::Fail(*outcome.error);
  return std::move(outcome.result);
}

base::Status Manager::initialRegistration(const base::ContextPtr& own) {
  base::log::Info("Performing initial worker registration with retry support...");
  // One deadline covers every attempt, and release is called after Execute whether it succeeded or
  // not.
  auto [bounded, release] = base::Context::WithTimeout(own, config.StartupTimeout);
  const auto result = retryer.Execute<RegistrationResult>(
      bounded,
      [this](const base::ContextPtr& attempt_ctx) {
        base::log::Debug("Attempting worker registration (timeout: {})",
                         base::FormatDuration(retryer.Config().TimeoutPerAttempt));
        return registerOnce(attempt_ctx, kStartupRegistration);
      },
      "pool_client", "initial_registration");
  release();
  if (!result.Success) {
    base::log::Error("Initial registration failed after {} attempts over {}: {}", result.Attempts,
                     base::FormatDuration(result.TotalTime), *result.Error);
    return base::Fail(*result.Error);
  }
  // Uses updateStatus rather than processCheckinResult, so no callbacks fire for the startup
  // registration. Its epoch and credentials become the baseline later check-ins compare against.
  updateStatus(*result.Result);
  if (result.Attempts == 1) {
    base::log::Info("✅ Initial worker registration completed successfully");
  } else {
    base::log::Info("✅ Initial worker registration completed successfully after {} attempts ({} total time)",
                    result.Attempts, base::FormatDuration(result.TotalTime));
  }
  return {};
}

// The interval is read once. The loop ends when WaitFor reports the context done; otherwise each
// wake runs one check-in and computes the next planned tick from the previous one.
void Manager::runCheckins(const base::ContextPtr& own) {
  const base::Duration interval = config.CheckinInterval;
  base::log::Debug("Starting periodic check-in routine (interval: {})", base::FormatDuration(interval));
  auto next_tick = base::Clock::now() + interval;
  while (!own->WaitFor(next_tick - base::Clock::now())) {
    performCheckin(own);
    next_tick = NextCheckin(next_tick, interval, base::Clock::now());
  }
  base::log::Debug("Check-in routine stopping");
}

void Manager::performCheckin(const base::ContextPtr& own) {
  base::log::Debug("Performing periodic check-in with retry support");
  auto [bounded, release] = base::Context::WithTimeout(own, config.CheckinTimeout);
  const auto result = checkinRetryer.Execute<RegistrationResult>(
      bounded,
      [this](const base::ContextPtr& attempt_ctx) {
        return registerOnce(attempt_ctx, kCheckinRegistration);
      },
      "pool_client", "periodic_checkin");
  if (result.Success) {
    reportCheckin(true);
    processCheckinResult(*result.Result);
    if (result.Attempts > 1) base::log::Debug("Check-in completed after {} attempts", result.Attempts);
  } else {
    base::log::Warning("Worker check-in failed after {} attempts: {}", result.Attempts, *result.Error);
    // A failure caused by Stop cancelling the context is not reported, as the CheckinCallback
    // contract says.
    if (!own->IsDone()) reportCheckin(false);
  }
  // The bounded context is released only after the callbacks run inside processCheckinResult.
  release();
}

// The caller must hold statusMu. The signer pair wins only when both its texts are set; a SignerPK
// with an empty SignerPOP gives the trainer pair.
std::pair<std::string, std::string> Manager::activeCredentialsUnlocked() const {
  if (!status.SignerPK.empty() && !status.SignerPOP.empty()) {
    return {status.SignerPK, status.SignerPOP};
  }
  return {status.TrainerPK, status.TrainerPOP};
}

void Manager::processCheckinResult(const RegistrationResult& result) {
  base::log::Debug("🔎 Registration result contains: SignerPK={}, TrainerPK={}, Success={}",
                   base::Clip(result.SignerPK), base::Clip(result.TrainerPK),
                   base::BoolText(result.Success));
  std::pair<std::string, std::string> old_credentials;
  std::pair<std::string, std::string> new_credentials;
  bool signer_in_use = false;
  int64_t old_epoch = 0;
  int64_t new_epoch = 0;
  {
    // Old and new values come from one exclusive section, so no reader sees a half-updated status
    // between them.
    std::unique_lock lock(statusMu);
    old_credentials = activeCredentialsUnlocked();
    old_epoch = status.CurrentEpoch;
    base::log::Debug("🔄 Status before update: SignerPK={}, TrainerPK={}",
                     base::Clip(status.SignerPK), base::Clip(status.TrainerPK));
    updateStatusUnlocked(result);
    new_epoch = status.CurrentEpoch;
    base::log::Debug("🔄 Status after update: SignerPK={}, TrainerPK={}",
                     base::Clip(status.SignerPK), base::Clip(status.TrainerPK));
    new_credentials = activeCredentialsUnlocked();
    signer_in_use = !status.SignerPK.empty() && !status.SignerPOP.empty();
  }

  EpochChangeCallback epoch_callback;
  CredentialSyncCallback credential_callback;
  {
    std::lock_guard lock(callbackMu);
    epoch_callback = onEpochChange;
    credential_callback = onCredentialSync;
  }

  // An old epoch of 0 means none was known yet, so no change is reported for it; a move from 281
  // to 282 calls epoch_callback(281, 282) on the check-in thread.
  if (old_epoch != 0 && old_epoch != new_epoch) {
    base::log::Info("🔄 Epoch changed: {} → {}", old_epoch, new_epoch);
    if (epoch_callback) epoch_callback(old_epoch, new_epoch);
  }

  const auto& [old_pk, old_pop] = old_credentials;
  const auto& [new_pk, new_pop] = new_credentials;
  if (signer_in_use) {
    base::log::Debug("🔑 Using updated status.SignerPK={} for comparison", base::Clip(new_pk));
  } else {
    base::log::Debug("🔑 Using updated status.TrainerPK={} for comparison", base::Clip(new_pk));
  }
  // An answer with empty credentials still overwrites the status. The next answer that carries
  // credentials then counts as newly assigned.
  if (new_pk.empty() || new_pop.empty()) {
    base::log::Debug("🚫 No valid new credentials to process");
    return;
  }
  const bool changed = old_pk != new_pk || old_pop != new_pop;
  // new_pk is non-empty at this point, so newly_assigned implies changed; it only chooses the log
  // wording.
  const bool newly_assigned = old_pk.empty() && old_pop.empty();
  base::log::Debug("🔍 Credential comparison: old_pk={}, new_pk={}, changed={}, newly_assigned={}",
                   base::Clip(old_pk), base::Clip(new_pk), base::BoolText(changed),
                   base::BoolText(newly_assigned));
  if (!changed && !newly_assigned) {
    base::log::Debug("🔒 No credential change detected - not triggering callback");
    return;
  }
  if (!credential_callback) {
    base::log::Warning("🚨 Credential change detected but no callback set!");
    return;
  }
  if (newly_assigned) {
    base::log::Debug("🔄 Detected new credential assignment: {}", base::Clip(new_pk));
  } else {
    base::log::Debug("🔄 Detected credential change: {} → {}", base::Clip(old_pk),
                     base::Clip(new_pk));
  }
  // The callback gets the active pair: the signer pair when both signer texts are set, else the
  // trainer pair.
  credential_callback(new_pk, new_pop);
}

void Manager::updateStatus(const RegistrationResult& result) {
  std::unique_lock lock(statusMu);
  updateStatusUnlocked(result);
}

// The caller must hold statusMu exclusively.
void Manager::updateStatusUnlocked(const RegistrationResult& result) {
  base::log::Debug("🔧 updateStatusUnlocked called on Manager@{} with: Success={}, SignerPK={}, TrainerPK={}",
                   fmt::ptr(this), base::BoolText(result.Success), base::Clip(result.SignerPK),
                   base::Clip(result.TrainerPK));
  // A refused result leaves every field as it was.
  if (!result.Success) {
    base::log::Debug("🚫 Status NOT updated - result.Success=false");
    return;
  }
  // The old hash is copied before the overwrite below so the change can be detected. Every field
  // is replaced, empty strings included.
  const std::string old_hash = status.SegmentVRHash;
  status.Registered = true;
  status.LastCheckin = std::chrono::system_clock::now();
  status.CurrentEpoch = result.Epoch;
  status.TrainerPK = result.TrainerPK;
  status.TrainerPOP = result.TrainerPOP;
  status.SignerPK = result.SignerPK;
  status.SignerPOP = result.SignerPOP;
  status.ComputorPK = result.ComputorPK;
  status.SegmentVRHash = result.SegmentVRHash;
  status.RegistrationData = result.Data;
  // The hash is stored for every epoch but logged only from kFirstEpochWithSegmentHash on, and
  // only when it changed; a change at epoch 281 is stored silently.
  if (result.Epoch >= kFirstEpochWithSegmentHash && status.SegmentVRHash != old_hash) {
    if (!old_hash.empty()) {
      base::log::Info("🔄 Segment VR hash updated for epoch {}: {} -> {}", result.Epoch,
                      base::Clip(old_hash), base::Clip(status.SegmentVRHash));
    } else {
      base::log::Info("🔧 Initial segment_vr_hash set for epoch {}: {}", result.Epoch,
                      base::Clip(status.SegmentVRHash));
    }
  }
  base::log::Debug("🔧 Status updated to: SignerPK={}, TrainerPK={}", base::Clip(status.SignerPK),
                   base::Clip(status.TrainerPK));
}

}  // namespace korvane::poolclient
