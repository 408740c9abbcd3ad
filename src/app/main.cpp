#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/help.hpp"
#include "app/logging_setup.hpp"
#include "base/channel.hpp"
#include "base/context.hpp"
#include "base/deployment_settings.hpp"
#include "base/logger.hpp"
#include "base/process_exit.hpp"
#include "base/signals.hpp"
#include "config/config.hpp"
#include "crypto/blake3.hpp"
#include "keys/manager.hpp"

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

// Waits for a shutdown signal or for the miner to fail, then ends the process.
[[noreturn]] void WaitForEnd(const base::ContextPtr& ctx, const base::CancelFunc& cancel,
                             base::Channel<int>& signals) {
  if (signals.Receive(ctx)) {
    base::log::Info("Received shutdown signal, stopping miner...");
  } else {
    base::log::Info("Miner failed, stopping...");
  }
  cancel();
  base::log::Info("Miner stopped");
  base::ExitProcess(0);
}

int Main(int argc, char** argv) {
  if (IsHelpRequest(argc, argv)) {
    printHelp();
    return 0;
  }
  base::IgnoreSigpipe();
  crypto::InitBlake3();

  config::Config cfg = LoadConfiguration(argc, argv);
  setupLogging(cfg);
  const base::DeploymentSettings settings = LoadSettings(cfg);

  base::log::Info("Starting Korvane Miner...");
  base::log::With("external_solver_path", cfg.ExternalSolverPath)
      .With("optimize_for", cfg.OptimizeFor)
      .Debug("Configuration loaded");
  const std::shared_ptr<keys::Manager> keyManager = SetUpMinerKeys(cfg);

  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // Lives until the process ends: the signal forwarder keeps writing into it.
  auto* signals = new base::Channel<int>(1);
  base::ForwardShutdownSignals(*signals);

  WaitForEnd(ctx, cancel, *signals);
}

}  // namespace
}  // namespace korvane::app

int main(int argc, char** argv) { return korvane::app::Main(argc, argv); }
