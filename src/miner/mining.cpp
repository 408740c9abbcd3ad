/*
 * Connects the worker pool's results to the dashboard, the metrics and the pool.
 * startContinuousMining checks the epoch and credentials held by the pool manager, then builds a
 * MiningConfig carrying three callbacks and a CredentialAdapter. Found solutions go from
 * handleSolution to keepForPool and into the outbox. The outbox's senders then call back through
 * outboxHooks into sendSolution, which submits through the manager and returns a definite or
 * retryable answer. Answers and drops are counted on the dashboard and in the metrics. The pool
 * manager is read through poolManagerSnapshot at every use, and every path copes with it being
 * null.
 */
#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "base/logger.hpp"
#include "base/text.hpp"
#include "crypto/blake3.hpp"
#include "crypto/hex.hpp"
#include "miner/credential_adapter.hpp"
#include "miner/miner.hpp"

namespace korvane::miner {
namespace {

// Field-by-field copy between the worker pool's and the dashboard's metric types; a field added to
// one type is only shown if it is added here too.
dashboard::SolverMetrics DashboardMetrics(const workerpool::SolverMetrics& metrics) {
  return dashboard::SolverMetrics{
      .Attempts = metrics.Attempts,
      .ElapsedMS = metrics.ElapsedMS,
      .AttemptsPerSecond = metrics.AttemptsPerSecond,
      .SolutionFound = metrics.SolutionFound,
      .Difficulty = metrics.Difficulty,
      .FreivaldsPasses = metrics.FreivaldsPasses,
      .FreivaldsFailures = metrics.FreivaldsFailures,
      .SIMDLevel = metrics.SIMDLevel,
      .HugePages = metrics.HugePages,
      .NumGPUs = metrics.NumGPUs,
      .GPUAttempts = metrics.GPUAttempts,
  };
}

// How a finished run counts; nothing for a run cut short by its deadline or
// a stop, which did not finish.
std::optional<metrics::RunOutcome> RunOutcomeOf(const workerpool::WorkResult& result) {
  // The order decides ties: a found run counts as Solution even if RunFailure is set, and a run
  // with both RunFailure and Error counts as Failed. Error alone yields nothing.
  if (result.Found) return metrics::RunOutcome::Solution;
  if (!result.RunFailure.empty()) return metrics::RunOutcome::Failed;
  if (result.Error) return std::nullopt;
  return metrics::RunOutcome::NoSolution;
}

// The identity of a solution from a solver interface that names none: the
// hash of the text submitted.
std::string HashOfText(const std::string& text) {
  // Blake3 over the raw bytes of the text, hex-encoded; the same text always yields the same
  // identity, so a solution sent again keeps its hash.
  return crypto::EncodeHex(crypto::Blake3Hash(
      {std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())}));
}

// A tier the miner does not know is handled as a pool share.
metrics::SolutionTier TierOf(const std::string& solutionType) {
  // Exact string matches only; any other value, an empty one included, falls through to PoolShare.
  if (solutionType == "local_share") return metrics::SolutionTier::LocalShare;
  if (solutionType == "network_solution") return metrics::SolutionTier::NetworkSolution;
  return metrics::SolutionTier::PoolShare;
}

}  // namespace

base::Status Miner::startContinuousMining(const base::ContextPtr&) {
  base::log::Info("🚀 Starting continuous asynchronous mining");
  auto manager = poolManagerSnapshot();
  // Null until initializePoolClient has published a manager.
  if (!manager) return base::Fail("pool manager not initialized");

  const int64_t epoch = manager->GetCurrentEpoch();
  const auto [signerPK, signerPOP] = manager->GetSignerCredentials();
  const std::string computorPK = manager->GetComputorPK();
  // Dashboard and metrics only take a positive epoch, so an epoch of 0 never overwrites a shown
  // value before the check below rejects it.
  if (epoch > 0) {
    dashboard_->SetMinerContext(config_.MinerName, epoch);
    metrics_->SetEpoch(epoch);
  }

  // Each missing value ends the start with its own error before anything is handed to the worker
  // pool.
  if (epoch == 0) return base::Fail("current epoch not available from pool manager");
  if (signerPK.empty()) return base::Fail("signer public key not available from pool manager");
  if (signerPOP.empty()) {
    return base::Fail("signer proof of possession not available from pool manager");
  }
  if (computorPK.empty()) return base::Fail("computor public key not available from pool manager");

  const std::string trainerPK = manager->GetTrainerCredentials().first;
  // The mode only changes this log line; the MiningConfig below is built the same way in both
  // cases.
  if (signerPK == trainerPK && computorPK == trainerPK) {
    base::log::Debug(
        "Using mining config: epoch={}, mode=traditional (trainer_pk for both signing and computor)",
        epoch);
  } else {
    base::log::Debug("Using mining config: epoch={}, mode=dynamic (signer_pk={}, computor_pk={})",
                     epoch, signerPK, computorPK);
  }

  // The signer credentials fill the Trainer fields and the computor key fills MinerPK; the
  // CredentialProvider lets later work items read newer values from the same manager.
  auto miningConfig = std::make_shared<workerpool::MiningConfig>(workerpool::MiningConfig{
      .Solver = solver_,
      .CurrentEpoch = epoch,
      .TrainerPK = signerPK,
      .TrainerPOP = signerPOP,
      .MinerPK = computorPK,
      .SubmissionHandler = createSolutionSubmissionHandler(),
      .MetricsHandler = createMetricsHandler(),
      .ResultHandler = createResultHandler(),
      .CredentialProvider = std::make_shared<CredentialAdapter>(manager),
  });
  return workerpool::StartContinuousMining(workerPool_, miningConfig);
}

workerpool::SolutionCallbackFunc Miner::createSolutionSubmissionHandler() {
  // Captures this without ownership; the destructor stops the worker pool before any member is
  // destroyed.
  return [this](const workerpool::WorkResult& result) { handleSolution(result); };
}

workerpool::MetricsCallbackFunc Miner::createMetricsHandler() {
  // The dashboard gets the whole solver snapshot, while the metrics only add its attempt count.
  return [this](const workerpool::SolverMetrics& metrics) {
    dashboard_->UpdateFromSolverMetrics(DashboardMetrics(metrics));
    metrics_->CountSolverAttempts(metrics.Attempts);
  };
}

workerpool::ResultCallbackFunc Miner::createResultHandler() {
  return [this](const workerpool::WorkResult& result) { countRun(result); };
}

void Miner::countRun(const workerpool::WorkResult& result) {
  // A rejected solution and the run's outcome are counted separately, so one result can add to
  // both.
  if (result.SolutionRejected) metrics_->CountInvalidSolution();
  if (const auto outcome = RunOutcomeOf(result)) metrics_->CountSolverRun(*outcome);
}

void Miner::handleSolution(const workerpool::WorkResult& result) {
  // Results with nothing found, or with an empty solution, are ignored.
  if (!result.Found || result.Solution.empty()) return;
  base::log::With("worker_id", result.WorkerID)
      .With("work_id", result.WorkID)
      .With("solution_length", result.Solution.size())
      .With("execution_time", result.Duration)
      .Info("🎉 SOLUTION FOUND! Validating and submitting...");
  base::log::With("solution_type_from_solver", result.SolutionType)
      .With("solution_length", result.Solution.size())
      .Debug("Using solution type from solver result");
  // Every found solution is counted once here, local shares included, before it is routed.
  metrics_->CountSolution(TierOf(result.SolutionType));

  // Local shares stop here: they are counted and shown but never put in the outbox or sent.
  if (result.SolutionType == "local_share") {
    dashboard_->AddSolution(dashboard::SolutionType::LocalShare);
    base::log::Info("⚡ Local share found (0^2) - not submitting to pool");
    return;
  }
  if (result.SolutionType == "network_solution") {
    dashboard_->AddSolution(dashboard::SolutionType::NetworkSolution);
    base::log::Info("🌟 Network solution found (0^3)! Submitting to pool...");
  } else if (result.SolutionType == "pool_share") {
    dashboard_->AddSolution(dashboard::SolutionType::PoolShare);
    base::log::Info("💎 Pool share found (0^2.5)! Submitting to pool...");
  } else {
    // An unknown type is shown as a pool share, matching TierOf and the outbox tier chosen in
    // keepForPool.
    dashboard_->AddSolution(dashboard::SolutionType::PoolShare);
    base::log::With("solution_type", result.SolutionType)
        .Warning("Unknown solution type, treating as pool share");
  }
  keepForPool(result);
}

// Kept on disk before anything is sent, so that a process that ends while
// the pool has not answered leaves the solution to the next one.
void Miner::keepForPool(const workerpool::WorkResult& result) {
  // Wall-clock time, so foundAtMs stays meaningful to a later process that reads the entry from
  // disk.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Falls back to hashing the Base58 text when the solver gives no hash. It uses the manager's
  // epoch (0 without a manager) when the solver's epoch is not positive. Any type other than
  // network_solution becomes a PoolShare entry.
  outbox::Entry entry{
      .hash = result.SolutionHash.empty() ? HashOfText(result.SolutionBase58) : result.SolutionHash,
      .epoch = result.SolutionEpoch > 0 ? result.SolutionEpoch : currentEpoch(),
      .tier = result.SolutionType == "network_solution" ? outbox::Tier::NetworkSolution
                                                        : outbox::Tier::PoolShare,
      .solutionBase58 = result.SolutionBase58,
      .foundAtMs = std::chrono::duration_cast<std::chrono::milliseconds>(now).count(),
      .attempts = 0,
      .workerId = result.WorkerID,
  };
  outbox_->Add(std::move(entry));
}

outbox::Hooks Miner::outboxHooks() {
  // Each hook captures this; the destructor stops the outbox before the members these hooks touch
  // are destroyed.
  return outbox::Hooks{
      .send = [this](const base::ContextPtr& ctx,
                     const outbox::Entry& entry) { return sendSolution(ctx, entry); },
      .currentEpoch = [this] { return currentEpoch(); },
      .answered = [this](const outbox::Entry&, bool accepted) { countAnswer(accepted); },
      .dropped = [this](outbox::DropReason reason) { countDrop(reason); },
      .retried = [this] { metrics_->CountSubmissionRetry(); },
  };
}

// A definite refusal is counted and logged once; a transient failure only
// tells the outbox to try again.
outbox::Answer Miner::sendSolution(const base::ContextPtr& ctx, const outbox::Entry& entry) {
  constexpr std::string_view kDuplicate = "duplicate";
  auto [submission, error] = submitWorkResultWithTracking(ctx, entry);
  // A transient failure is not counted or logged; its retry delay and error go back so the outbox
  // schedules another attempt.
  if (!submission.Definite) {
    return outbox::Answer{
        .definite = false, .accepted = false, .retryAfter = submission.RetryAfter, .error = error};
  }
  // Logged only for definite answers, so a solution is logged at most once however many retries
  // came before.
  if (error) {
    base::log::WithError(*error).Error("Failed to submit solution from worker {}", entry.workerId);
  }
  // Accepted only when the pool reported success and no error came back. A duplicate is a response
  // whose error text is exactly "duplicate". Retry fields are cleared because no retry follows.
  return outbox::Answer{.definite = true,
                        .accepted = submission.Success && !error,
                        .retryAfter = {},
                        .error = {},
                        .duplicate = submission.Response && submission.Response->Error == kDuplicate};
}

void Miner::countAnswer(bool accepted) {
  // Each definite answer adds one accepted or one rejected share to the dashboard and to the
  // metrics.
  dashboard_->AddSubmissionResult(accepted ? dashboard::SubmissionResult::AcceptedShare
                                           : dashboard::SubmissionResult::RejectedShare);
  metrics_->CountSubmission(accepted);
}

// A solution given up without an answer counts as rejected; a file that
// held none is only counted as dropped.
void Miner::countDrop(outbox::DropReason reason) {
  metrics_->CountSolutionDropped(reason);
  // An Unreadable drop only goes into the metrics; every other reason also shows as a rejected
  // share.
  if (reason != outbox::DropReason::Unreadable) {
    dashboard_->AddSubmissionResult(dashboard::SubmissionResult::RejectedShare);
  }
}

int64_t Miner::currentEpoch() const {
  auto manager = poolManagerSnapshot();
  // Returns 0 without a manager; keepForPool's fallback and the outbox's currentEpoch hook both
  // rely on this.
  return manager ? manager->GetCurrentEpoch() : 0;
}

poolclient::SubmissionOutcome Miner::submitWorkResultWithTracking(const base::ContextPtr& ctx,
                                                                  const outbox::Entry& entry) {
  auto manager = poolManagerSnapshot();
  if (!manager) {
    return poolclient::SubmissionOutcome{.result = {}, .error = base::Error("pool manager not initialized")};
  }
  auto outcome = manager->SubmitSolution(ctx, poolclient::SolutionData{entry.solutionBase58});
  // The outcome is returned unchanged either way; a failure to enter recovery mode is only logged.
  if (outcome.result.RequiresRecovery) {
    base::log::Warning("🔄 Triggering node assignment recovery due to 'not_trainer' error");
    if (auto recovery = nodeAssigner_->ForceRecoveryMode("not_trainer error from node"); !recovery) {
      base::log::WithError(recovery.error()).Error("Failed to trigger assignment recovery");
    }
  }
  return outcome;
}

void Miner::validateMiningCredentials() {
  auto manager = poolManagerSnapshot();
  // Only logs while mining is running and a manager exists.
  if (!workerPool_->IsContinuousMining() || !manager) return;
  base::log::Debug("✅ Pool manager health check - epoch={}, signer_pk={}", manager->GetCurrentEpoch(),
                   manager->GetSignerCredentials().first);
}

void Miner::logMiningStatus() {
  const workerpool::PoolStatus status = workerPool_->Status();
  auto manager = poolManagerSnapshot();
  // The epoch is 0 when no manager exists yet.
  base::log::With("worker_count", status.worker_count)
      .With("busy_workers", status.busy_workers)
      .With("available_workers", status.available_workers)
      .With("continuous_mining", status.continuous_mining)
      .With("work_completed", status.work_completed)
      .With("solutions_found", status.solutions_found)
      .With("current_node_url", base::Clip(currentNodeURL_))
      .With("current_epoch", manager ? manager->GetCurrentEpoch() : int64_t{0})
      .Info("Mining status");
}

}  // namespace korvane::miner
