/*
 * Runs the external solver program for one seed. It builds the child's environment and arguments
 * from the config, optionally confines the child in the sandbox and the run's nest place, then
 * starts it directly or from a prepared start and waits under the caller's context. A run whose
 * context ends is stopped with SIGTERM, then SIGKILL, and reaped; if it had already exited 0 with
 * output, its result is still used. finishRun turns the exit status, stderr metrics and stdout
 * into a SolverResult, handing the output to TakeSolution.
 */
#include "solver/solver.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/child_process.hpp"
#include "base/logger.hpp"
#include "base/prepared_child.hpp"
#include "base/text.hpp"
#include "crypto/hex.hpp"
#include "sandbox/child_confinement.hpp"
#include "sandbox/nest.hpp"
#include "solver/solver_output.hpp"

namespace korvane::solver {
namespace {

using base::log::With;

// Variables the runner sets itself. An inherited entry with the same name is
// dropped: a program reading its environment takes the first match, so an
// inherited SOL_SEED would otherwise hide the seed of the run.
constexpr std::string_view kSeedVariable = "SOL_SEED";
constexpr std::string_view kTimeoutVariable = "SOLVER_TIMEOUT_MS";
constexpr std::string_view kVerboseVariable = "SOLVER_VERBOSE";
constexpr std::string_view kDeploymentFileVariable = "KORVANE_DEPLOYMENT_FILE";
// Set only for a run in a nest: an inherited value would make a run outside
// one trust the processes of whatever PID namespace it names.
constexpr std::string_view kNestVariable = sandbox::kNestPidNamespaceVariable;

// Matches only "NAME=…", so "SOL_SEEDX=1" or a bare "SOL_SEED" is not taken as setting SOL_SEED.
bool SetsVariable(std::string_view entry, std::string_view name) {
  return entry.starts_with(name) && entry.size() > name.size() && entry[name.size()] == '=';
}

std::vector<std::string> SolverEnvironment(const SolverConfig& config, const std::string& seedHex,
                                           const std::optional<NestPlace>& nest) {
  // With an EnvironmentChoice only the chosen part of the miner's environment is kept; without one
  // everything is inherited, and the runner's own names are removed afterwards.
  std::vector<std::string> environment =
      config.Environment ? sandbox::ChooseEnvironment(base::CurrentEnvironment(), *config.Environment)
                         : base::CurrentEnvironment();
  // KORVANE_DEPLOYMENT_FILE is removed and replaced only when the config names a file; otherwise
  // an inherited value reaches the program unchanged.
  const bool ownDeploymentFile = !config.DeploymentFile.empty();
  std::erase_if(environment, [&](const std::string& entry) {
    return SetsVariable(entry, kSeedVariable) || SetsVariable(entry, kTimeoutVariable) ||
           SetsVariable(entry, kVerboseVariable) || SetsVariable(entry, kNestVariable) ||
           (ownDeploymentFile && SetsVariable(entry, kDeploymentFileVariable));
  });
  // The nest's PID namespace, in which a device host of the GPU solver knows
  // its runs from other processes.
  if (nest && !nest->pidNamespace.empty()) {
    // The inherited nest variable was erased above, so a run with no nest, or a nest with an empty
    // namespace, gets none.
    environment.push_back(fmt::format("{}={}", kNestVariable, nest->pidNamespace));
  }
  if (ownDeploymentFile) {
    environment.push_back(fmt::format("{}={}", kDeploymentFileVariable, config.DeploymentFile));
  }
  // Always set; a 240-byte seed becomes 480 hex characters.
  environment.push_back(fmt::format("{}={}", kSeedVariable, seedHex));
  // The timeout is passed only when it is positive, the same rule that SolverArguments follows for
  // --timeout.
  if (config.TimeoutMS > 0) {
    environment.push_back(fmt::format("{}={}", kTimeoutVariable, config.TimeoutMS));
  }
  if (config.Verbose) environment.push_back(fmt::format("{}=true", kVerboseVariable));
  return environment;
}

std::vector<std::string> SolverArguments(const SolverConfig& config) {
  std::vector<std::string> arguments;
  // For example, TimeoutMS 30000 with Verbose set gives "--timeout 30000 --verbose".
  if (config.TimeoutMS > 0)
    arguments.insert(arguments.end(), {"--timeout", std::to_string(config.TimeoutMS)});
  if (config.Verbose) arguments.push_back("--verbose");
  if (config.Benchmark) arguments.push_back("--benchmark");
  if (config.NoHugePages) arguments.push_back("--no-hugepages");
  if (!config.GPUIDs.empty()) {
    With("gpu_ids", config.GPUIDs)
        .With("solver_path", config.BinaryPath)
        .Debug("Passing GPU IDs to CUDA solver");
    arguments.insert(arguments.end(), {"--gpu-ids", config.GPUIDs});
  }
  return arguments;
}

// Stops a run whose context ended: SIGTERM, then SIGKILL after the grace
// period, and always the reap before returning. Gives how the program ended.
base::Result<base::ChildExit> abandonRun(const SolverConfig& config, base::ChildProcess& child) {
  base::log::Debug("Context cancelled, sending SIGTERM to solver");
  child.Signal(SIGTERM);
  // The grace wait runs under its own context derived from Background, because the caller's
  // context has already ended.
  auto [grace, endGrace] =
      base::Context::WithTimeout(base::Context::Background(), config.TerminationGracePeriod);
  auto outcome = child.Wait(grace);
  endGrace();
  if (outcome) {
    base::log::Debug("Solver shutdown gracefully after SIGTERM");
    return *outcome;
  }
  base::log::Debug("Solver didn't respond to SIGTERM, sending SIGKILL");
  child.Signal(SIGKILL);
  // After SIGKILL the wait has no deadline, so the child is reaped before this returns.
  return *child.Wait(base::Context::Background());
}

// A program that exited with status 0 and wrote its output had reported its
// solution, even when the stop or the deadline came before the miner read
// it: that solution is in hand, not abandoned.
bool ReportedBeforeItsEnd(const base::Result<base::ChildExit>& outcome) {
  // Exit status 0 alone is not enough, because empty stdout means no solution was written.
  return outcome && outcome->signal == 0 && outcome->exit_code == 0 && !outcome->output.empty();
}

SolverResult finishRun(const SolverConfig& config, const base::ChildExit& exit,
                       base::Duration executionTime) {
  SolverResult result;
  result.ExecutionTime = executionTime;
  result.Metrics = exit.errors;
  result.ExitCode = exit.exit_code;
  result.Signal = exit.signal;
  // Found is set from exit code 0 alone, before the output is examined; TakeSolution is then given
  // the result together with stdout.
  result.Found = exit.exit_code == 0;
  if (!result.Metrics.empty()) {
    result.ParsedMetrics = ParseSolverStderr(result.Metrics);
  } else {
    base::log::Debug("No metrics found in solver stderr output");
  }
  // When TakeSolution asks to return at once, the metrics debug line below is skipped.
  if (result.Found && TakeSolution(config, exit.output, result) == AfterSolution::ReturnAtOnce) {
    return result;
  }
  if (!result.Metrics.empty()) {
    With("execution_time", result.ExecutionTime)
        .With("exit_code", result.ExitCode)
        .Debug("Solver metrics: {}", base::Clip(result.Metrics));
  }
  return result;
}

}  // namespace

SolverConfig DefaultSolverConfig(std::string binaryPath) {
  SolverConfig config;
  config.BinaryPath = std::move(binaryPath);
  return config;
}

base::Result<SolverResult> Solver::Solve(const base::ContextPtr& ctx,
                                         std::span<const uint8_t> solSeed) const {
  // A wrong length is rejected before anything is logged or started.
  if (solSeed.size() != SolSeedSize) {
    return base::Fail(fmt::format("invalid sol_seed length: expected {} bytes, got {}", SolSeedSize,
                                  solSeed.size()));
  }
  const std::string seedHex = crypto::EncodeHex(solSeed);
  With("solver_path", config_->BinaryPath)
      .With("sol_seed_len", solSeed.size())
      .With("timeout_ms", config_->TimeoutMS)
      .Debug("Starting external solver");
  // ForRun supplies this run's nest place, or none; without a Nest the run gets no nest place.
  const std::optional<NestPlace> nest = config_->Nest ? config_->Nest->ForRun() : std::nullopt;
  base::ChildProcessOptions command;
  command.program = config_->BinaryPath;
  command.env = SolverEnvironment(*config_, seedHex, nest);
  command.args = SolverArguments(*config_);
  if (config_->Sandbox) {
    // The confinement combines the sandbox policy with this run's nest place, and the child runs
    // under kRelayTitle.
    command.confinement = sandbox::ChildConfinement(InNest(*config_->Sandbox, nest));
    command.title = sandbox::kRelayTitle;
  }

  // Timing starts before the start call, so ExecutionTime includes process start-up.
  const auto start = base::Clock::now();
  // A context that is already done fails here, before any process starts.
  if (auto done = ctx->Err()) return base::Fail(*done);
  auto child =
      config_->PrepareNextStart ? base::StartAndPrepareNext(command) : base::ChildProcess::Start(command);
  if (!child) return base::Fail(base::Error::Wrap("failed to start solver", child.error()));
  auto outcome = (*child)->Wait(ctx);
  if (!outcome) {
    outcome = abandonRun(*config_, **child);
    // An abandoned run is reported as the context's error, unless the program had already exited 0
    // with output.
    if (!ReportedBeforeItsEnd(*outcome)) return base::Fail(*ctx->Err());
  }
  const base::Duration executionTime = base::Clock::now() - start;
  // If waiting on a run that did end still failed, it is logged as fatal.
  if (!*outcome) base::log::Fatal("Failed to execute solver: {}", outcome->error());
  return finishRun(*config_, **outcome, executionTime);
}

base::Status Solver::ValidateSolver() const {
  const std::string& path = config_->BinaryPath;
  struct stat info {};
  // stat follows symlinks, so a link to an executable file passes.
  if (::stat(path.c_str(), &info) != 0) {
    const int error_number = errno;
    if (error_number == ENOENT) {
      return base::Fail(fmt::format("solver binary not found at {}", path));
    }
    return base::Fail(fmt::format("failed to check solver binary: stat {}: {}", path,
                                  std::generic_category().message(error_number)));
  }
  // Only directories are rejected by file type; any other file with an execute bit passes.
  if (S_ISDIR(info.st_mode)) {
    return base::Fail(fmt::format("solver path is a directory, not a file: {}", path));
  }
  // Any of the owner, group or other execute bits is enough; this does not test whether this
  // process itself may execute the file.
  if ((info.st_mode & 0111) == 0) {
    return base::Fail(fmt::format("solver binary is not executable: {}", path));
  }
  return {};
}

std::shared_ptr<Solver> NewSolver(std::shared_ptr<const SolverConfig> config) {
  return std::make_shared<Solver>(std::move(config));
}

}  // namespace korvane::solver
