#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/context.hpp"
#include "base/deployment_settings.hpp"
#include "base/result.hpp"
#include "errors/circuit_breaker.hpp"
#include "errors/retry.hpp"
#include "poolclient/client.hpp"

namespace korvane::poolclient {

struct ManagerConfig {
  // Period of the check-in task.
  base::Duration CheckinInterval = std::chrono::seconds(10);
  // Bound of the whole initial registration, retries included.
  base::Duration StartupTimeout = std::chrono::seconds(300);
  // Retries of the initial registration; absent means DefaultRetryConfig.
  std::optional<errors::RetryConfig> RetryConfig = errors::PoolManagerRetryConfig();
  // Absent means DefaultCircuitBreakerConfig.
  std::optional<errors::CircuitBreakerConfig> CircuitBreakerConfig =
      errors::DefaultCircuitBreakerConfig();
  // Retries of each check-in.
  errors::RetryConfig CheckinRetryConfig = errors::CheckinRetryConfig();
  // Bound of one check-in, retries included.
  base::Duration CheckinTimeout = std::chrono::seconds(120);
};

// The production values.
ManagerConfig DefaultManagerConfig();
// The production values with the check-in interval and the initial
// registration's first pause taken from the deployment's timings.
ManagerConfig ManagerConfigWithTimings(const base::Timings& timings);

// What the pool last said; empty until the first registration.
struct WorkerStatus {
  bool Registered = false;
  std::chrono::system_clock::time_point LastCheckin;
  int64_t CurrentEpoch = 0;
  std::string TrainerPK;
  std::string TrainerPOP;
  std::string SignerPK;
  std::string SignerPOP;
  std::string ComputorPK;
  std::string SegmentVRHash;
  std::shared_ptr<const WorkerRegistrationResponse> RegistrationData;
};

// Keeps the worker registered with the pool: registers at Start (with
// retries), then checks in every CheckinInterval, keeps what the pool said,
// and reports epoch and credential changes through the two callbacks. It is
// the work generator's source of epoch and credentials and the way every
// solution reaches the pool. The client it talks through can be replaced
// while calls run. Safe for concurrent use.
class Manager {
 public:
  using EpochChangeCallback = std::function<void(int64_t oldEpoch, int64_t newEpoch)>;
  using CredentialSyncCallback = std::function<void(const std::string& pk, const std::string& pop)>;
  // Told whether a periodic check-in succeeded; not told of one cut short by Stop.
  using CheckinCallback = std::function<void(bool ok)>;

  Manager(std::shared_ptr<const Client> client, ManagerConfig config);
  // Stops the check-in task and waits for forced-restart tasks.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  void SetEpochChangeCallback(EpochChangeCallback callback);
  void SetCredentialSyncCallback(CredentialSyncCallback callback);
  void SetCheckinCallback(CheckinCallback callback);

  // Registers (blocking, up to StartupTimeout) and then starts the check-in
  // task. A failed registration starts nothing and gives its error.
  base::Status Start(const base::ContextPtr& ctx);
  // Ends the check-in task and waits for it and for forced-restart tasks, so
  // no callback runs afterwards. Never call it from a callback.
  void Stop();

  int64_t GetCurrentEpoch();
  std::pair<std::string, std::string> GetTrainerCredentials() const;
  // The signer pair when both texts are set, else the trainer pair.
  std::pair<std::string, std::string> GetSignerCredentials();
  // ComputorPK when set, else TrainerPK.
  std::string GetComputorPK();
  std::string GetSegmentVRHash();

  // Submits through the current client. A refusal that requires a restart
  // also reports an epoch change from a task of its own.
  SubmissionOutcome SubmitSolution(const base::ContextPtr& ctx, const SolutionData& solution);

  // Sends every later call through a new client built from `config`; calls
  // under way finish on the old one. Fails only without a config.
  base::Status UpdateClient(const std::optional<Config>& config);

 private:
  std::shared_ptr<const Client> currentClient() const;
  void stopCheckinTask();
  void waitForRestartTasks();
  base::Result<RegistrationResult> registerOnce(const base::ContextPtr& attempt_ctx,
                                                const RegistrationContext& context) const;
  base::Status initialRegistration(const base::ContextPtr& own);
  void runCheckins(const base::ContextPtr& own);
  void performCheckin(const base::ContextPtr& own);
  void reportCheckin(bool ok);
  void processCheckinResult(const RegistrationResult& result);
  void updateStatus(const RegistrationResult& result);
  void updateStatusUnlocked(const RegistrationResult& result);
  std::pair<std::string, std::string> activeCredentialsUnlocked() const;
  void startForcedRestart(const SubmissionResult& result, const std::string& reason,
                          EpochChangeCallback callback);
  void forceRestart(const SubmissionResult& result, const std::string& reason,
                    const EpochChangeCallback& callback);

  const ManagerConfig config;
  const errors::Retryer retryer;
  const errors::Retryer checkinRetryer;
  const errors::CircuitBreaker circuitBreaker;

  mutable std::mutex clientMu;
  std::shared_ptr<const Client> client;

  mutable std::shared_mutex statusMu;
  WorkerStatus status;

  mutable std::mutex callbackMu;
  EpochChangeCallback onEpochChange;
  CredentialSyncCallback onCredentialSync;
  CheckinCallback onCheckin;

  std::mutex lifecycleMu;
  base::ContextPtr ctx;
  base::CancelFunc cancel;
  std::thread checkinTask;

  std::mutex restartTasksMu;
  std::list<std::future<void>> restartTasks;
};

// A Manager on `client`; a missing config means DefaultManagerConfig.
std::unique_ptr<Manager> NewManager(std::shared_ptr<const Client> client,
                                    std::optional<ManagerConfig> config);

}  // namespace korvane::poolclient
