#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.hpp"
#include "base/deployment_settings.hpp"
#include "base/result.hpp"
#include "config/config.hpp"
#include "dashboard/dashboard.hpp"
#include "keys/manager.hpp"
#include "metrics/miner_metrics.hpp"
#include "nodeassigner/node_assigner.hpp"
#include "outbox/outbox.hpp"
#include "poolclient/manager.hpp"
#include "status/status_board.hpp"
#include "workerpool/mining.hpp"
#include "workerpool/pool.hpp"
#include "workerpool/solver_interface.hpp"

namespace korvane::miner {

// Called with the old and the new epoch when the pool moves to a new epoch.
using EpochRestartCallback = std::function<void(int64_t oldEpoch, int64_t newEpoch)>;

// Everything a Miner owns besides the pool client manager, which it builds
// once it knows the node URL.
struct MinerParts {
  config::Config config;
  std::string workerPK;  // the key manager's public key text
  base::Timings timings;
  std::string caFile;    // extra trusted certificates for the pool API
  std::shared_ptr<workerpool::SolverInterface> solver;
  std::shared_ptr<nodeassigner::NodeAssigner> nodeAssigner;
  std::shared_ptr<workerpool::Pool> workerPool;
  std::shared_ptr<dashboard::Dashboard> dashboard;
  std::shared_ptr<metrics::MinerMetrics> metrics = std::make_shared<metrics::MinerMetrics>();
  // Shows the dashboard's figures and the outbox's count once the miner is built.
  std::shared_ptr<status::StatusBoard> statusBoard;
};

// The orchestrator: brings the node assignment, the pool client, the workers
// and the dashboard up in order, follows the assignment while mining, routes
// every solution to the pool through the outbox in the miner folder, and
// reacts to epoch and credential changes.
class Miner {
 public:
  explicit Miner(MinerParts parts);
  // Stops the workers and waits for every task that calls back into it.
  ~Miner();
  Miner(const Miner&) = delete;
  Miner& operator=(const Miner&) = delete;

  void SetEpochRestartCallback(EpochRestartCallback callback);

  // Mines until `ctx` is done (giving its error) or a start-up step fails
  // (giving that step's error), after stopping everything it started.
  base::Status Run(const base::ContextPtr& ctx);

  // The part of a stop that must not be cut short, called once the run's
  // context is done: nothing more is sent (what waits is sent by the next
  // process), and every solution already in hand (reported by a solver,
  // being validated or written) is put on disk, waiting `limit` at most.
  void KeepSolutionsInHand(base::Duration limit);

 private:
  friend struct MinerTestAccess;

  base::Status initializePoolClient(const std::string& nodeURL);
  base::Status updatePoolClientURL(const std::string& nodeURL);
  poolclient::Config poolClientConfig(const std::string& nodeURL) const;

  base::Result<std::string> initialNodeURL(const base::ContextPtr& ctx);
  void checkSolver();
  void runLoop(const base::ContextPtr& ctx);
  void monitoringPass(const base::ContextPtr& ctx);
  void followNodeURL();
  // False when mining is out of compliance and the pass must end.
  bool enforceCompliance(const base::ContextPtr& ctx);

  base::Status startContinuousMining(const base::ContextPtr& ctx);
  workerpool::SolutionCallbackFunc createSolutionSubmissionHandler();
  workerpool::MetricsCallbackFunc createMetricsHandler();
  workerpool::ResultCallbackFunc createResultHandler();
  void countRun(const workerpool::WorkResult& result);
  void handleSolution(const workerpool::WorkResult& result);
  void keepForPool(const workerpool::WorkResult& result);
  outbox::Hooks outboxHooks();
  outbox::Answer sendSolution(const base::ContextPtr& ctx, const outbox::Entry& entry);
  poolclient::SubmissionOutcome submitWorkResultWithTracking(const base::ContextPtr& ctx,
                                                             const outbox::Entry& entry);
  void countAnswer(bool accepted);
  void countDrop(outbox::DropReason reason);
  int64_t currentEpoch() const;
  void validateMiningCredentials();
  void logMiningStatus();

  void handleEpochChange(int64_t oldEpoch, int64_t newEpoch);
  void handleCredentialSync(const std::string& signerPK, const std::string& signerPOP);
  void waitForWorkersToStop();

  std::shared_ptr<poolclient::Manager> poolManagerSnapshot() const;
  base::ContextPtr context() const;

  const config::Config config_;
  const std::string workerPK_;
  const base::Timings timings_;
  const std::string caFile_;
  const std::shared_ptr<workerpool::SolverInterface> solver_;
  const std::shared_ptr<nodeassigner::NodeAssigner> nodeAssigner_;
  const std::shared_ptr<workerpool::Pool> workerPool_;
  const std::shared_ptr<dashboard::Dashboard> dashboard_;
  const std::shared_ptr<metrics::MinerMetrics> metrics_;
  const bool bypassMode_;

  // Written by Run before any other task reads them.
  mutable std::mutex mu_;
  std::shared_ptr<poolclient::Manager> poolManager_;
  base::ContextPtr ctx_;
  EpochRestartCallback epochRestartCallback_;

  std::string currentNodeURL_;  // only Run's task touches it
  // Built last and stopped first: its senders call back into the miner.
  std::shared_ptr<outbox::Outbox> outbox_;
};

// Builds the miner's parts from the configuration, the key and the
// deployment settings, counting its events in `metrics` and showing its
// figures and its solver on `statusBoard`. A part that cannot be built ends
// the process with a fatal record.
std::unique_ptr<Miner> New(const config::Config& cfg, const keys::Manager& keyManager,
                           const base::DeploymentSettings& settings,
                           std::shared_ptr<metrics::MinerMetrics> metrics,
                           std::shared_ptr<status::StatusBoard> statusBoard);

}  // namespace korvane::miner
