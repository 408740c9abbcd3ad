// What the solver sandbox costs, measured side by side with no sandbox and
// with the sandbox outside its private namespaces (arg 1; 2 is the whole
// sandbox, namespaces included):
// the start of a run (a program that exits at once, so the time is the
// start itself, the child's sandbox set-up included), and the attempts per
// second of korvane-solver --benchmark under the policy the miner gives
// every solver run. Run with --benchmark_enable_random_interleaving=true and
// repetitions, so both variants meet the same machine.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>
#include <string>

#include "base/child_process.hpp"
#include "base/logger.hpp"
#include "sandbox/child_confinement.hpp"
#include "sandbox/sandbox.hpp"
#include "solver/solver_sandbox.hpp"
#include "solver/solver_metrics.hpp"
#include "support/temp_dir.hpp"

namespace korvane {
namespace {

// Any seed does for a benchmark: every attempt costs the same.
const std::string kSeedHex(480, '0');

// A miner folder with settings, and the policy the miner gives its solver
// there, as it would build it at start.
struct SolverSetup {
  testing::TempDir folder;
  // Holds the namespaces the policy's runs enter.
  std::optional<solver::SolverSandbox> sandbox;
  sandbox::SandboxPolicy policy;
  // Where the solver finds its settings inside the sandbox (for a solver of
  // a miner run by root, the descriptor the sandbox hands them over on) and
  // outside it.
  std::string sandboxedDeploymentFile;
  std::string deploymentFile;

  SolverSetup() {
    base::Logger::Instance().SetLevel(base::LogLevel::Error);
    base::DeploymentSettings settings = base::DefaultDeploymentSettings();
    settings.layer1_secret = std::string(128, 'k');
    sandbox = solver::SetUpSolverSandbox(
        settings, {.minerFolder = folder.Path().string(),
                   .solverPath = KORVANE_SOLVER_PROGRAM,
                   .optimizeFor = "avx512",
                   .environment = solver::CacheEnvironment(),
                   .layers = sandbox::ProbeSandboxLayers(),
                   .minerIsRoot = ::geteuid() == 0});
    if (sandbox) {
      policy = sandbox->RunPolicy();
      sandboxedDeploymentFile = sandbox->settingsFile;
      deploymentFile = sandbox->policy.secretFile.empty() ? sandbox->settingsFile : sandbox->policy.secretFile;
    }
  }
};

const SolverSetup& Setup() {
  static const SolverSetup setup;
  return setup;
}

// 0: no sandbox; 1: the sandbox without its namespaces; 2: all of it.
std::vector<std::string> ConfinementFor(const benchmark::State& state) {
  if (state.range(0) == 0) return {};
  sandbox::SandboxPolicy policy = Setup().policy;
  if (state.range(0) == 1) policy.nest.reset();
  return sandbox::ChildConfinement(policy);
}

std::optional<base::ChildExit> RunToEnd(const base::ChildProcessOptions& options) {
  auto child = base::ChildProcess::Start(options);
  if (!child) return std::nullopt;
  auto outcome = (*child)->Wait(base::Context::Background());
  if (!outcome || !*outcome) return std::nullopt;
  return **outcome;
}

void BM_StartOfARun(benchmark::State& state) {
  const base::ChildProcessOptions options{
      .program = "/bin/true", .args = {}, .env = {}, .confinement = ConfinementFor(state)};
  for (auto _ : state) {
    if (!RunToEnd(options)) state.SkipWithError("the run failed");
  }
}
BENCHMARK(BM_StartOfARun)
    ->ArgName("sandbox")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_SolverAttemptsPerSecond(benchmark::State& state) {
  const base::ChildProcessOptions options{
      .program = KORVANE_SOLVER_PROGRAM,
      .args = {"--benchmark"},
      .env = {"SOL_SEED=" + kSeedHex,
              "KORVANE_DEPLOYMENT_FILE=" + (state.range(0) == 0 ? Setup().deploymentFile
                                                                 : Setup().sandboxedDeploymentFile)},
      .confinement = ConfinementFor(state)};
  double rate = 0;
  for (auto _ : state) {
    auto exit = RunToEnd(options);
    const double runRate = exit ? solver::ParseSolverStderr(exit->errors).AttemptsPerSecond : 0;
    if (runRate <= 0) {
      state.SkipWithError("the solver reported no rate");
      break;
    }
    rate += runRate;
  }
  state.counters["attempts_per_second"] = benchmark::Counter(rate / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SolverAttemptsPerSecond)
    ->ArgName("sandbox")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace korvane
