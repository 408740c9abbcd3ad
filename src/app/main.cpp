#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/help.hpp"
#include "app/logging_setup.hpp"
#include "app/miner_task.hpp"
#include "app/target_check.hpp"
#include "base/channel.hpp"
#include "base/context.hpp"
#include "base/deployment_settings.hpp"
#include "base/http_client.hpp"
#include "base/logger.hpp"
#include "base/process_exit.hpp"
#include "base/program_version.hpp"
#include "base/signals.hpp"
#include "base/trampoline_location.hpp"
#include "config/config.hpp"
#include "crypto/blake3.hpp"
#include "keys/manager.hpp"
#include "metrics/miner_metrics.hpp"
#include "miner/miner.hpp"
#include "solver/downloader.hpp"
#include "status/status_board.hpp"
#include "status/status_listener.hpp"

namespace korvane::app {
namespace {

config::Config LoadConfiguration(int argc, char** argv) {
  auto [cfg, error] = config::Load(std::vector<std::string>(argv + 1, argv + argc));
  if (error) {
    base::Logger::Instance().SetOutput(STDOUT_FILENO);
    base::log::Fatal("Failed to load configuration: {}", *error);
  }
  return cfg;
}

base::DeploymentSettings LoadSettings(const config::Config& cfg) {
  const auto path = std::filesystem::path(cfg.MinerFolder) / base::kDeploymentFileName;
  auto settings = base::LoadDeploymentSettings(path.string());
  if (!settings) base::log::Fatal("Failed to load deployment settings: {}", settings.error());
  return *settings;
}

std::shared_ptr<keys::Manager> SetUpMinerKeys(const config::Config& cfg) {
  auto keyManager = keys::NewManager(cfg.MinerFolder);
  if (!keyManager) base::log::Fatal("Failed to setup miner keys: {}", keyManager.error());
  base::log::Info("Miner public key: {}", (*keyManager)->PublicKeyBase58());
  return *keyManager;
}

// The solver program to run: a configured path in debug mode, otherwise the
// verified program for the configured target (the local copy when it has the
// expected digest, else a fresh download).
std::string ChooseSolverPath(const config::Config& cfg, const base::DeploymentSettings& settings) {
  const auto downloadDir = std::filesystem::path(cfg.MinerFolder) / "solvers";
  const solver::SolverDownloader downloader = solver::NewSolverDownloader(downloadDir.string(), settings);
  base::log::With("optimize_for", cfg.OptimizeFor)
      .With("miner_folder", cfg.MinerFolder)
      .With("debug", cfg.Debug)
      .With("external_solver_path", cfg.ExternalSolverPath)
      .Info("Setting up solver binary");
  if (cfg.Debug && !cfg.ExternalSolverPath.empty()) {
    base::log::With("solver_path", cfg.ExternalSolverPath)
        .With("debug", cfg.Debug)
        .Info("Using configured EXTERNAL_SOLVER_PATH (DEBUG mode)");
    return cfg.ExternalSolverPath;
  }
  WarnIfCpuLacksTarget(cfg.OptimizeFor);
  auto path = downloader.GetSolverPath(cfg.OptimizeFor);
  if (!path) base::log::Fatal("Failed to download solver binary: {}", path.error());
  base::log::With("solver_path", *path)
      .With("optimize_for", cfg.OptimizeFor)
      .Info("Using downloaded solver binary");
  return *path;
}

std::shared_ptr<status::StatusBoard> NewStatusBoard(const config::Config& cfg,
                                                    const base::DeploymentSettings& settings) {
  return std::make_shared<status::StatusBoard>(
      status::MinerFacts{.minerName = cfg.MinerName,
                         .workerName = cfg.WorkerName,
                         .version = std::string(base::ProgramVersion())},
      settings.timings.status_sample_interval);
}

// Serves the metrics and the status page at the deployment's listen
// address, if it names one, until the process ends. A listener that cannot
// start is logged and the miner mines on without it.
void ServeMetrics(const base::DeploymentSettings& settings,
                  const std::shared_ptr<metrics::MinerMetrics>& minerMetrics,
                  const std::shared_ptr<status::StatusBoard>& statusBoard) {
  const std::string& address = settings.metrics_listen;
  if (address.empty()) return;
  status::ListenerLimits limits;
  limits.clientTimeout = settings.timings.status_client_timeout;
  auto listener = status::StatusListener::Start(
      address, {.metrics = minerMetrics, .board = statusBoard, .token = settings.status_token}, limits);
  if (!listener) {
    base::log::Error("Failed to start metrics listener on {}: {}", address, listener.error());
    return;
  }
  const std::string& url = (*listener)->Url();
  base::log::With("port", (*listener)->Port())
      .With("token_required", !settings.status_token.empty())
      .Info("Serving metrics at {}/metrics and the status page at {}/", url, url);
  listener->release();
}

int Main(int argc, char** argv) {
  if (IsHelpRequest(argc, argv)) {
    printHelp();
    return 0;
  }
  // The key and the pool's secret live in this process's memory: no other
  // process of the same user, solver or not, may read it or get a core of it.
  prctl(PR_SET_DUMPABLE, 0);
  // Process-wide set-up that must happen before any thread exists.
  // Answers of up to 8 MiB are read whole. A fixed threshold keeps every
  // buffer of a mebibyte or more in a mapping of its own, given back when it
  // is freed; glibc would otherwise raise the threshold after the first such
  // answer and keep later ones in the heap for the life of the process.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  base::IgnoreSigpipe();
  base::InitHttpClientLibrary();
  crypto::InitBlake3();

  config::Config cfg = LoadConfiguration(argc, argv);
  setupLogging(cfg);
  const base::DeploymentSettings settings = LoadSettings(cfg);

  // The journal keeps this record too, so each start of a service shows there.
  base::log::With("version", base::ProgramVersion()).OnStandardErrorToo().Info("Starting Korvane Miner...");
  base::log::With("external_solver_path", cfg.ExternalSolverPath)
      .With("optimize_for", cfg.OptimizeFor)
      .Debug("Configuration loaded");
  // Every solver run starts through it: a miner without it would only fail them.
  if (const auto& trampoline = base::TrampolineProgram(); !trampoline) {
    base::log::WithError(trampoline.error()).Fatal("Failed to initialize");
  }
  const auto minerMetrics = std::make_shared<metrics::MinerMetrics>();
  const auto statusBoard = NewStatusBoard(cfg, settings);
  ServeMetrics(settings, minerMetrics, statusBoard);
  const std::shared_ptr<keys::Manager> keyManager = SetUpMinerKeys(cfg);

  cfg.ExternalSolverPath = ChooseSolverPath(cfg, settings);
  base::log::With("external_solver_path", cfg.ExternalSolverPath)
      .Debug("Configuration after solver download");

  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // These live until the process ends: other threads keep using them.
  auto* signals = new base::Channel<int>(1);
  base::ForwardShutdownSignals(*signals);

  miner::Miner* minerInstance = miner::New(cfg, *keyManager, settings, minerMetrics, statusBoard).release();
  minerInstance->SetEpochRestartCallback([signals](int64_t oldEpoch, int64_t newEpoch) {
    base::log::Info("🔄 Epoch changed: {} → {} - restarting process for clean state", oldEpoch,
                    newEpoch);
    signals->Put(SIGTERM);
  });

  auto* outcome = new MinerOutcome();
  StartMinerTask([minerInstance](const base::ContextPtr& runCtx) { return minerInstance->Run(runCtx); },
                 ctx, cancel, *outcome);
  const base::Duration stopLimit = settings.timings.stop_drain_limit;
  base::ExitProcess(WaitForEnd(ctx, cancel, *signals, *outcome, [minerInstance, stopLimit] {
    minerInstance->KeepSolutionsInHand(stopLimit);
  }));
}

}  // namespace
}  // namespace korvane::app

int main(int argc, char** argv) { return korvane::app::Main(argc, argv); }
