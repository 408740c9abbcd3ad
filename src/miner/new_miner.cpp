/*
 * Builds the miner and holds its lifetime and shared-state plumbing. New assembles the solver
 * configuration, which covers the timeout, GPUs, pool encryption, layer-1 cipher and sandbox. It
 * publishes the solver's facts, creates the node assigner, worker pool and dashboard, and ends the
 * process on any failure. The constructor wires metric watchers through weak references and builds
 * the outbox last, because its hooks call back into the miner. The destructor stops the workers,
 * the outbox and the pool manager in that order. mu_ guards the pool manager, the context and the
 * restart callback, which other tasks read through snapshot accessors.
 */
#include <unistd.h>

#include <filesystem>

#include "base/logger.hpp"
#include "crypto/pool_encryption.hpp"
#include "miner/miner.hpp"
#include "miner/solver_adapter.hpp"
#include "nodeassigner/factory.hpp"
#include "solver/layer1.hpp"
#include "solver/solver.hpp"
#include "solver/solver_sandbox.hpp"
#include "workerpool/threads_config.hpp"

namespace korvane::miner {
namespace {

// 30000 ms gives each solver run a 30-second timeout.
constexpr int64_t kSolverTimeoutMS = 30000;
// Created under MinerFolder, so solutions left unsent stay next to that miner's other files for
// the next process.
constexpr const char* kOutboxFolder = "outbox";
constexpr size_t kOutboxCapacity = 10'000;
// Submissions under way at once; the rest wait their turn in the outbox.
constexpr int kSolutionSenders = 4;

solver::SolverConfig SolverSettings(const config::Config& cfg,
                                    const base::DeploymentSettings& settings) {
  // Starts from the defaults for the solver path; only the fields set below are overridden.
  solver::SolverConfig solverConfig = solver::DefaultSolverConfig(cfg.ExternalSolverPath);
  solverConfig.Verbose = cfg.Debug;
  solverConfig.TimeoutMS = kSolverTimeoutMS;
  // A GPU finds a share in a fraction of a second and sits idle from one
  // run's end to the next one's devices: each run's start is prepared while
  // the run before it goes on. A CPU run lasts seconds; its start is not
  // worth a waiting process per worker.
  solverConfig.PrepareNextStart = cfg.OptimizeFor == "cuda";
  // GPU IDs are only passed on for the cuda target with a non-empty list; otherwise the default is
  // kept.
  if (!cfg.GPUIDs.empty() && cfg.OptimizeFor == "cuda") {
    solverConfig.GPUIDs = cfg.GPUIDs;
    base::log::With("gpu_ids", cfg.GPUIDs)
        .With("optimize_for", cfg.OptimizeFor)
        .Info("Configured GPU IDs for CUDA solver");
  }

  auto poolEncryption = crypto::NewPoolEncryption(
      std::make_shared<const crypto::PoolCryptoConfig>(crypto::PoolCryptoConfigFromSettings(settings)));
  // Fatal ends the process, so the dereference below only runs on success.
  if (!poolEncryption) base::log::WithError(poolEncryption.error()).Fatal("Failed to initialize");
  solverConfig.PoolEncryption = *poolEncryption;
  // A miner that cannot read the solver's output would only throw its work away.
  auto layer1 = solver::NewLayer1Cipher(settings);
  if (!layer1) base::log::WithError(layer1.error()).Fatal("Failed to initialize");
  solverConfig.Layer1 = *layer1;

  // When set-up yields nothing, the four sandbox-related fields keep the values that
  // DefaultSolverConfig gave them.
  if (auto sandbox = solver::SetUpSolverSandbox(
          settings, {.minerFolder = cfg.MinerFolder,
                     .solverPath = cfg.ExternalSolverPath,
                     .optimizeFor = cfg.OptimizeFor,
                     .environment = solver::CacheEnvironment(),
                     .layers = sandbox::ProbeSandboxLayers(),
                     .minerIsRoot = ::geteuid() == 0})) {
    solverConfig.Sandbox = std::move(sandbox->policy);
    solverConfig.Nest = std::move(sandbox->nest);
    solverConfig.DeploymentFile = std::move(sandbox->settingsFile);
    solverConfig.Environment = std::move(sandbox->environment);
  }
  return solverConfig;
}

// What the status page shows of the solver: its file name (never the
// miner folder's path), its target and the sandbox layers each run is
// confined by.
status::SolverFacts SolverFactsOf(const config::Config& cfg, const base::DeploymentSettings& settings,
                                  const solver::SolverConfig& solverConfig) {
  // Defaults to "none" and becomes "off" when the setting is Off; a sandbox policy that is present
  // overrides both with its described layers.
  std::string layers = "none";
  if (settings.solver_sandbox == base::SolverSandbox::Off) layers = "off";
  if (solverConfig.Sandbox) {
    layers = sandbox::DescribeSandboxLayers({.landlockAbi = solverConfig.Sandbox->landlockAbi,
                                             .seccomp = solverConfig.Sandbox->seccomp,
                                             .namespaces = solverConfig.Nest != nullptr});
  }
  // Only the last path component is shown: "/a/b/solver" appears as "solver".
  return {.name = std::filesystem::path(cfg.ExternalSolverPath).filename().string(),
          .target = cfg.OptimizeFor,
          .sandbox = layers};
}

// The solutions the outbox holds; 0 once it is gone.
std::function<int64_t()> OutboxWaiting(const std::shared_ptr<outbox::Outbox>& outbox) {
  // A weak reference keeps the watcher from holding the outbox alive after the miner is gone.
  return [outbox = std::weak_ptr(outbox)] {
    const auto live = outbox.lock();
    return live ? static_cast<int64_t>(live->Waiting()) : int64_t{0};
  };
}

}  // namespace

std::unique_ptr<Miner> New(const config::Config& cfg, const keys::Manager& keyManager,
                           const base::DeploymentSettings& settings,
                           std::shared_ptr<metrics::MinerMetrics> metrics,
                           std::shared_ptr<status::StatusBoard> statusBoard) {
  // Built first, so the status board shows the same solver settings the solver is created with.
  const solver::SolverConfig solverConfig = SolverSettings(cfg, settings);
  statusBoard->SetSolver(SolverFactsOf(cfg, settings, solverConfig));

  const std::string workerPK = keyManager.PublicKeyBase58();
  auto nodeAssigner = nodeassigner::CreateNodeAssigner(cfg, workerPK, settings);
  // A failed node assigner, like a bad threads setting below, ends the process.
  if (!nodeAssigner) base::log::Fatal("Failed to create node assigner: {}", nodeAssigner.error());

  auto workerCount = workerpool::ParseThreadsConfig(cfg.Threads, cfg.OptimizeFor);
  if (!workerCount) {
    base::log::Fatal("Failed to parse threads configuration: {}", workerCount.error());
  }
  workerpool::Config poolConfig = workerpool::DefaultConfig();
  poolConfig.Name = "mining_pool";
  poolConfig.WorkerCount = *workerCount;
  poolConfig.WorkTimeout = settings.timings.work_timeout;
  poolConfig.FailedStartDelay = settings.timings.solver_backoff_initial;
  poolConfig.FailedStartDelayLimit = settings.timings.solver_backoff_max;
  // The start-failure hint is only attached when runs are sandboxed.
  if (solverConfig.Sandbox) poolConfig.FailedStartHint = solver::kSandboxHint;

  auto dashboard = dashboard::NewDashboard(*workerCount);
  // The epoch shows as 0 until startContinuousMining gets a positive one from the pool manager.
  dashboard->SetMinerContext(cfg.MinerName, 0);

  return std::make_unique<Miner>(MinerParts{
      .config = cfg,
      .workerPK = workerPK,
      .timings = settings.timings,
      .caFile = settings.ca_file,
      .solver = std::make_shared<SolverAdapter>(
          solver::NewSolver(std::make_shared<const solver::SolverConfig>(solverConfig))),
      .nodeAssigner = *nodeAssigner,
      .workerPool = workerpool::NewPool(poolConfig),
      .dashboard = std::move(dashboard),
      .metrics = std::move(metrics),
      .statusBoard = std::move(statusBoard),
  });
}

// Members are initialized in declaration order; bypassMode_ reads config_, which is declared
// before it.
Miner::Miner(MinerParts parts)
    : config_(std::move(parts.config)),
      workerPK_(std::move(parts.workerPK)),
      timings_(parts.timings),
      caFile_(std::move(parts.caFile)),
      solver_(std::move(parts.solver)),
      nodeAssigner_(std::move(parts.nodeAssigner)),
      workerPool_(std::move(parts.workerPool)),
      dashboard_(std::move(parts.dashboard)),
      metrics_(std::move(parts.metrics)),
      bypassMode_(!config_.NodeURL.empty()) {
  // Records the worker count once; it is not updated later.
  metrics_->SetWorkers(workerPool_->GetWorkerCount());
  // Weak references: a scrape may come while the miner is being destroyed.
  metrics_->WatchMiningActive([pool = std::weak_ptr(workerPool_)] {
    const auto live = pool.lock();
    return live && live->IsContinuousMining();
  });
  // A configured node URL fixes bypass at true, so compliance then reports true whatever the
  // assigner says.
  metrics_->WatchAssignmentCompliant(
      [assigner = std::weak_ptr(nodeAssigner_), bypass = bypassMode_] {
        const auto live = assigner.lock();
        return bypass || (live && live->IsAssignmentValid());
      });
  // Built in the body, after every member, because outboxHooks captures this and its senders call
  // into the miner.
  outbox_ = std::make_shared<outbox::Outbox>(
      outbox::Config{
          .folder = (std::filesystem::path(config_.MinerFolder) / kOutboxFolder).string(),
          .capacity = kOutboxCapacity,
          .senders = kSolutionSenders,
          .retry = {.initial = timings_.submission_retry_initial, .max = timings_.submission_retry_max},
      },
      outboxHooks());
  metrics_->WatchOutboxSolutions(OutboxWaiting(outbox_));
  // The status board is optional; without one, only the metrics watch the outbox count.
  if (parts.statusBoard) parts.statusBoard->Watch(dashboard_, OutboxWaiting(outbox_));
}

// The workers, the outbox's senders and the pool client manager's tasks all
// call back into the miner, so each is ended before any member goes away.
// Solutions still waiting stay in the outbox folder for the next process.
Miner::~Miner() {
  (void)workerPool_->Stop();
  // Stopped after the workers, whose handleSolution adds entries to the outbox, and before the
  // manager that its senders submit through.
  outbox_->Stop();
  if (auto manager = poolManagerSnapshot()) manager->Stop();
}

void Miner::SetEpochRestartCallback(EpochRestartCallback callback) {
  // The callback is read under the same lock by handleEpochChange, which may run on a pool manager
  // task.
  std::lock_guard lock(mu_);
  epochRestartCallback_ = std::move(callback);
}

std::shared_ptr<poolclient::Manager> Miner::poolManagerSnapshot() const {
  std::lock_guard lock(mu_);
  return poolManager_;
}

base::ContextPtr Miner::context() const {
  std::lock_guard lock(mu_);
  return ctx_;
}

// Builds a fresh configuration from the defaults on each call, so initializePoolClient and
// updatePoolClientURL produce the same settings apart from the URL.
poolclient::Config Miner::poolClientConfig(const std::string& nodeURL) const {
  poolclient::Config clientConfig = poolclient::DefaultConfig();
  clientConfig.BaseURL = nodeURL;
  clientConfig.WorkerPK = workerPK_;
  clientConfig.WorkerName = config_.WorkerName;
  clientConfig.MinerName = config_.MinerName;
  clientConfig.CAFile = caFile_;
  clientConfig.Timeout = timings_.pool_request_timeout;
  return clientConfig;
}

base::Status Miner::initializePoolClient(const std::string& nodeURL) {
  base::log::Info("Initializing pool client...");
  auto manager = poolclient::NewManager(poolclient::NewClient(poolClientConfig(nodeURL)),
                                        poolclient::ManagerConfigWithTimings(timings_));
  // Callbacks are set before the manager is published under mu_, so no other task sees a manager
  // without them.
  manager->SetEpochChangeCallback(
      [this](int64_t oldEpoch, int64_t newEpoch) { handleEpochChange(oldEpoch, newEpoch); });
  manager->SetCredentialSyncCallback(
      [this](const std::string& pk, const std::string& pop) { handleCredentialSync(pk, pop); });
  // Captures its own reference to the metrics rather than this.
  manager->SetCheckinCallback([metrics = metrics_](bool ok) { metrics->CountCheckin(ok); });
  {
    std::lock_guard lock(mu_);
    poolManager_ = std::move(manager);
  }
  base::log::Info("Pool client initialized successfully");
  return {};
}

base::Status Miner::updatePoolClientURL(const std::string& nodeURL) {
  auto manager = poolManagerSnapshot();
  // Before initializePoolClient there is no manager to update.
  if (!manager) return base::Fail("pool manager not initialized");
  return manager->UpdateClient(poolClientConfig(nodeURL));
}

}  // namespace korvane::miner
