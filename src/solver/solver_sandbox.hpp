#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/deployment_settings.hpp"
#include "sandbox/environment.hpp"
#include "sandbox/sandbox.hpp"
#include "sandbox/sandbox_policy.hpp"
#include "solver/solver_nest.hpp"

namespace korvane::solver {

// What the miner knows when it confines its solver.
struct SolverSandboxInputs {
  std::string minerFolder;
  std::string solverPath;
  std::string optimizeFor;
  // The miner's variables that name cache folders: HOME, XDG_CACHE_HOME,
  // KORVANE_OPENCL_CACHE_DIR, POCL_CACHE_DIR; absent ones left out.
  std::map<std::string, std::string> environment;
  sandbox::SandboxLayers layers;
  // Whether the miner runs as root: its solvers then run as another user.
  bool minerIsRoot = false;
};

// The confinement of every solver run.
struct SolverSandbox {
  sandbox::SandboxPolicy policy;
  // Where the solver reads its layer-1 secret: a settings file that holds
  // that secret only, since the solver may not read deployment.json, where
  // the pool's secret is; for a solver that runs as another user, the
  // descriptor its sandbox hands that file's content over on. Empty when the
  // file could not be written.
  std::string settingsFile;
  // What the solver gets of the miner's environment: the variables a solver
  // needs and those solver_sandbox_env names, with HOME its private home.
  sandbox::EnvironmentChoice environment;
  // The runs' private namespaces (each run enters the nest ForRun gives),
  // which end with it; null where namespaces are refused.
  std::shared_ptr<SolverNest> nest = nullptr;

  // The policy of a run that starts now: in the nest in place, made again
  // if its holder has ended.
  sandbox::SandboxPolicy RunPolicy() const { return InNest(policy, nest ? nest->ForRun() : std::nullopt); }
};

// The folder in the miner folder that is a sandboxed solver's HOME.
inline constexpr const char* kSolverHomeFolder = "solver-home";

// The hint the failed-start warning gives while the sandbox is on.
inline constexpr const char* kSandboxHint =
    "the solver runs in a sandbox: add the folders it needs to solver_sandbox_paths in "
    "deployment.json, or set \"solver_sandbox\": \"off\" there";

// Builds the solver's sandbox from the settings: read and run the system's
// folders, /proc, /sys and the solver's own folder; read the settings in /etc
// programs need (not its secrets); read and write the harmless and the GPU
// device nodes, its private home, the OpenCL caches and
// solver_sandbox_paths; nothing else, no network, no reaching into other
// processes, a chosen environment; in private namespaces where the kernel
// allows them (see sandbox/nest.hpp). Logs the layers in force once. Nothing
// when the settings turn it off or the kernel offers no layer (a warning).
std::optional<SolverSandbox> SetUpSolverSandbox(const base::DeploymentSettings& settings,
                                                const SolverSandboxInputs& inputs);

// The cache-naming variables of this process's environment.
std::map<std::string, std::string> CacheEnvironment();

}  // namespace korvane::solver
