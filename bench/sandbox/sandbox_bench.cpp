// What the solver sandbox costs, measured side by side with no sandbox and
// with the sandbox outside its private namespaces (arg 1; 2 is the whole
// sandbox, namespaces included):
// the start of a run (a program that exits at once, so the time is the
// start itself, the child's sandbox set-up included), the attempts per
// second of korvane-solver --benchmark under the policy the miner gives
// every solver run, and the gap between one run and the next as the
// miner's runner leaves it, with and without the next start prepared during
// the run before it. Run with --benchmark_enable_random_interleaving=true
// and repetitions, so all variants meet the same machine.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/child_process.hpp"
#include "base/logger.hpp"
#include "sandbox/child_confinement.hpp"
#include "sandbox/sandbox.hpp"
#include "solver/constants.hpp"
#include "solver/solver.hpp"
#include "solver/solver_metrics.hpp"
#include "solver/solver_sandbox.hpp"
#include "support/temp_dir.hpp"

namespace korvane {
namespace {

// Any seed does for a benchmark: every attempt costs the same.
const std::string kSeedHex(480, '0');

// A miner folder with settings, and the policy the miner gives its solver
// `program` there, as it would build it at start.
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

  explicit SolverSetup(const char* program) {
    base::Logger::Instance().SetLevel(base::LogLevel::Error);
    base::DeploymentSettings settings = base::DefaultDeploymentSettings();
    settings.layer1_secret = std::string(128, 'k');
    sandbox = solver::SetUpSolverSandbox(
        settings, {.minerFolder = folder.Path().string(),
                   .solverPath = program,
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
  static const SolverSetup setup(KORVANE_SOLVER_PROGRAM);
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

// How long each run of the gap's probe lasts: a GPU's run, to the first
// share, lasts 0.13 s at 500,000 attempts per second.
constexpr int64_t kProbeRunMs = 100;

const SolverSetup& ProbeSetup() {
  static const SolverSetup setup(KORVANE_GAP_PROBE_PROGRAM);
  return setup;
}

// The probe's runs through the miner's runner, under the sandbox variant of
// arg 0, each start prepared during the run before it when arg 1 says so.
std::shared_ptr<const solver::SolverConfig> ProbeConfig(const benchmark::State& state) {
  solver::SolverConfig config = solver::DefaultSolverConfig(KORVANE_GAP_PROBE_PROGRAM);
  config.TimeoutMS = kProbeRunMs;
  config.PrepareNextStart = state.range(1) == 1;
  const SolverSetup& setup = ProbeSetup();
  if (state.range(0) > 0 && setup.sandbox) {
    config.Sandbox = setup.sandbox->policy;
    config.Environment = setup.sandbox->environment;
    if (state.range(0) == 2) config.Nest = setup.sandbox->nest;
  }
  return std::make_shared<const solver::SolverConfig>(config);
}

struct ProbeTimes {
  int64_t started = 0;
  int64_t ended = 0;
};

// When a run of the probe started and ended, from its metrics.
std::optional<ProbeTimes> RunProbe(const solver::Solver& solver) {
  const base::Bytes seed(solver::SolSeedSize, 0);
  auto result = solver.Solve(base::Context::Background(), seed);
  if (!result) return std::nullopt;
  ProbeTimes times;
  std::istringstream lines(result->Metrics);
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const int64_t value = std::strtoll(line.c_str() + equals + 1, nullptr, 10);
    if (line.starts_with("probe_started_ns=")) times.started = value;
    if (line.starts_with("probe_ended_ns=")) times.ended = value;
  }
  if (times.started == 0 || times.ended == 0) return std::nullopt;
  return times;
}

// The gap a device sees between runs when a run follows the one before it
// at once, as the miner's worker does: from the moment one run's program
// has done its work to the moment the next one's program runs its first
// line (reaping one, starting the other, the sandbox's set-up and the
// probe's own start and end). The time reported is that gap, on average;
// median_gap_us is its median, which a loaded machine's rare stalls of
// tens of milliseconds do not move.
void BM_GapBetweenRuns(benchmark::State& state) {
  if (state.range(0) > 0 && !ProbeSetup().sandbox) {
    state.SkipWithError("no sandbox on this kernel");
    return;
  }
  const solver::Solver solver(ProbeConfig(state));
  // The first run prepares the start of the first one measured.
  std::optional<ProbeTimes> previous = RunProbe(solver);
  std::vector<int64_t> gaps;
  for (auto _ : state) {
    const std::optional<ProbeTimes> next = RunProbe(solver);
    if (!previous || !next) {
      state.SkipWithError("a run of the probe failed");
      return;
    }
    gaps.push_back(next->started - previous->ended);
    state.SetIterationTime(static_cast<double>(gaps.back()) / 1e9);
    previous = next;
  }
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  state.counters["median_gap_us"] = static_cast<double>(gaps[gaps.size() / 2]) / 1e3;
}
BENCHMARK(BM_GapBetweenRuns)
    ->ArgNames({"sandbox", "prepared"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvane
