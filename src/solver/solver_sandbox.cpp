#include "solver/solver_sandbox.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/durable_file.hpp"
#include "base/filesystem.hpp"
#include "base/logger.hpp"
#include "sandbox/device_nodes.hpp"
#include "sandbox/nest.hpp"
#include "sandbox/secret_descriptor.hpp"
#include "solver/solver_identity.hpp"

namespace korvane::solver {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSettingsFileName = "solver-deployment.json";
constexpr mode_t kPrivateMode = 0700;

// What every sandboxed solver gets of the miner's environment: the search
// path, locale and time zone, its own variables, the GPU runtimes' device
// selection, and the run-time options of a sanitizer-built solver.
const std::vector<std::string>& SolverVariables() {
  static const std::vector<std::string> names = {
      "PATH",          "LANG",          "LANGUAGE",         "LC_*",
      "TZ",            "KORVANE_*",     "CUDA_VISIBLE_DEVICES", "CUDA_DEVICE_ORDER",
      "ROCR_VISIBLE_DEVICES", "HIP_VISIBLE_DEVICES", "GPU_DEVICE_ORDINAL", "ZE_AFFINITY_MASK",
      "OCL_ICD_VENDORS", "OCL_ICD_FILENAMES", "POCL_*",     "ASAN_OPTIONS",
      "UBSAN_OPTIONS", "LSAN_OPTIONS",  "TSAN_OPTIONS"};
  return names;
}

const std::vector<std::string>& SystemFolders() {
  static const std::vector<std::string> folders = {"/usr", "/lib",  "/lib32", "/lib64", "/libx32",
                                                   "/bin", "/sbin", "/proc",  "/sys"};
  return folders;
}

// What programs read of /etc: the dynamic linker's, locale and time zone
// settings, user and group names, and the OpenCL drivers' registry. Not the
// rest, which holds the host's secrets (shadow, SSH host keys, TLS keys).
const std::vector<std::string>& SystemSettings() {
  static const std::vector<std::string> files = {
      "/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d", "/etc/localtime",
      "/etc/timezone",    "/etc/locale.alias", "/etc/locale.conf", "/etc/nsswitch.conf",
      "/etc/passwd",      "/etc/group",      "/etc/OpenCL",       "/etc/alternatives"};
  return files;
}

std::optional<fs::path> Variable(const std::map<std::string, std::string>& environment,
                                 const std::string& name) {
  auto found = environment.find(name);
  if (found == environment.end() || found->second.empty()) return std::nullopt;
  return fs::path(found->second);
}

// Where the OpenCL solver and its runtimes keep what they compile, as the
// programs themselves choose it from their environment.
std::vector<fs::path> CacheFolders(const std::map<std::string, std::string>& environment) {
  std::vector<fs::path> folders;
  const auto home = Variable(environment, "HOME");
  auto xdg = Variable(environment, "XDG_CACHE_HOME");
  if (xdg && !xdg->is_absolute()) xdg.reset();
  const auto cacheRoot = xdg ? xdg : (home ? std::optional(*home / ".cache") : std::nullopt);
  if (auto own = Variable(environment, "KORVANE_OPENCL_CACHE_DIR")) {
    folders.push_back(*own);
  } else if (cacheRoot) {
    folders.push_back(*cacheRoot / "korvane" / "opencl");
  }
  if (auto pocl = Variable(environment, "POCL_CACHE_DIR")) {
    folders.push_back(*pocl);
  } else if (cacheRoot) {
    folders.push_back(*cacheRoot / "pocl");
  }
  if (home) folders.push_back(*home / ".nv");  // NVIDIA's compute cache
  return folders;
}

// The solver's folder, and the folder of the file it links to.
std::vector<std::string> SolverFolders(const std::string& solverPath) {
  const fs::path path = fs::absolute(solverPath);
  std::vector<std::string> folders = {path.parent_path().string()};
  std::error_code error;
  const fs::path real = fs::canonical(path, error);
  if (!error && real.parent_path() != path.parent_path()) folders.push_back(real.parent_path().string());
  return folders;
}

std::string WriteSettingsFile(const base::DeploymentSettings& settings, const std::string& minerFolder) {
  const std::string path = (fs::path(minerFolder) / kSettingsFileName).string();
  const nlohmann::json content = {{"layer1_secret", settings.layer1_secret}};
  if (auto written = base::WriteFileDurably(path, content.dump(), 0600); !written) {
    base::log::WithError(written.error())
        .Warning("Cannot write the solver's settings file; a solver that reads its layer-1 secret "
                 "from it will fail to start");
    return {};
  }
  return path;
}

sandbox::EnvironmentChoice ChosenEnvironment(const base::DeploymentSettings& settings,
                                             const std::string& home) {
  sandbox::EnvironmentChoice choice{.kept = SolverVariables(), .set = {{"HOME", home}}};
  choice.kept.insert(choice.kept.end(), settings.solver_sandbox_env.begin(),
                     settings.solver_sandbox_env.end());
  return choice;
}

// The cache-naming variables as the solver sees them under `choice`.
std::map<std::string, std::string> SolverCacheEnvironment(
    const std::map<std::string, std::string>& minerEnvironment,
    const sandbox::EnvironmentChoice& choice) {
  std::map<std::string, std::string> seen;
  for (const auto& [name, value] : minerEnvironment) {
    if (sandbox::VariableMatches(name, choice.kept)) seen[name] = value;
  }
  for (const auto& [name, value] : choice.set) seen[name] = value;
  return seen;
}

// A folder of the solver's own: made, and when the solver runs as another
// user, every folder made on the way is given to it (a parent left to root
// would bar the way). A folder that exists is left as it is: it may be the
// operator's, shared with other programs.
base::Status MakeSolverFolder(const std::string& folder, const std::optional<sandbox::Identity>& identity) {
  std::vector<fs::path> given;
  std::error_code error;
  for (fs::path path = folder; !fs::exists(path, error); path = path.parent_path()) given.push_back(path);
  if (auto made = base::MakeDirectories(folder, kPrivateMode); !made) return made;
  if (!identity) return {};
  for (const fs::path& path : given) {
    if (::chown(path.c_str(), identity->uid, identity->gid) != 0) {
      return base::Fail(base::FileCallError("chown", path.string(), errno));
    }
  }
  return {};
}

// The home is the miner's own making, so it goes to the solver's user even
// when an earlier start made it.
base::Status GiveSolverHome(const std::string& home, const std::optional<sandbox::Identity>& identity) {
  if (auto made = MakeSolverFolder(home, identity); !made) return made;
  if (identity && ::chown(home.c_str(), identity->uid, identity->gid) != 0) {
    return base::Fail(base::FileCallError("chown", home, errno));
  }
  return {};
}

std::string MakeSolverHome(const std::string& minerFolder, const std::optional<sandbox::Identity>& identity) {
  const std::string home = (fs::path(minerFolder) / kSolverHomeFolder).string();
  if (auto made = GiveSolverHome(home, identity); !made) {
    base::log::WithError(made.error())
        .Warning("Cannot make the solver's home folder; a solver that writes there will fail");
  }
  return home;
}

sandbox::SandboxPolicy Policy(const base::DeploymentSettings& settings,
                              const SolverSandboxInputs& inputs, const std::string& settingsFile,
                              const sandbox::EnvironmentChoice& environment,
                              const std::optional<sandbox::Identity>& identity) {
  sandbox::SandboxPolicy policy;
  policy.identity = identity;
  // A solver that runs as another user cannot read the file.
  if (identity) policy.secretFile = settingsFile;
  policy.landlockAbi = inputs.layers.landlockAbi;
  policy.seccomp = inputs.layers.seccomp;
  policy.readExecute = SystemFolders();
  for (const std::string& folder : SolverFolders(inputs.solverPath)) policy.readExecute.push_back(folder);
  policy.readOnly = SystemSettings();
  if (!settingsFile.empty()) policy.readOnly.push_back(settingsFile);
  policy.readWrite = sandbox::SolverDeviceNodes();
  policy.readWrite.push_back(environment.set.at("HOME"));
  for (const fs::path& cache : CacheFolders(SolverCacheEnvironment(inputs.environment, environment))) {
    // The GPU solver builds its kernels into these; a rule needs the folder.
    if (inputs.optimizeFor == "cuda" && cache.filename() != ".nv") {
      (void)MakeSolverFolder(cache.string(), identity);
    }
    policy.readWrite.push_back(cache.string());
  }
  policy.readWrite.insert(policy.readWrite.end(), settings.solver_sandbox_paths.begin(),
                          settings.solver_sandbox_paths.end());
  return policy;
}

}  // namespace

std::optional<SolverSandbox> SetUpSolverSandbox(const base::DeploymentSettings& settings,
                                                const SolverSandboxInputs& inputs) {
  if (settings.solver_sandbox == base::SolverSandbox::Off) {
    base::log::Info("Solver sandbox: off");
    return std::nullopt;
  }
  const std::string layers = sandbox::DescribeSandboxLayers(inputs.layers);
  if (layers.empty()) {
    base::log::Warning(
        "⚠️ Solver sandbox: this kernel offers neither Landlock nor seccomp - the solver runs with "
        "the miner's rights");
    return std::nullopt;
  }
  const auto identity = ChooseSolverIdentity(settings, inputs.minerIsRoot);
  const std::string settingsFile = WriteSettingsFile(settings, inputs.minerFolder);
  const sandbox::EnvironmentChoice environment =
      ChosenEnvironment(settings, MakeSolverHome(inputs.minerFolder, identity));
  SolverSandbox sandbox{Policy(settings, inputs, settingsFile, environment, identity), settingsFile,
                        environment};
  if (identity && !settingsFile.empty()) sandbox.settingsFile = sandbox::kSecretDescriptorPath;
  sandbox.nest = SolverNest::Start(sandbox.policy, settings.timings.solver_nest_retry_interval,
                                   sandbox::StartNest);
  base::LogEntry record;
  record.With("landlock_abi", inputs.layers.landlockAbi)
      .With("seccomp", inputs.layers.seccomp)
      .With("namespaces", sandbox.nest != nullptr);
  if (identity) record.With("solver_uid", identity->uid).With("solver_gid", identity->gid);
  sandbox::SandboxLayers inForce = inputs.layers;
  inForce.namespaces = sandbox.nest != nullptr;
  record.Info("Solver sandbox: {}", sandbox::DescribeSandboxLayers(inForce));
  return sandbox;
}

std::map<std::string, std::string> CacheEnvironment() {
  std::map<std::string, std::string> environment;
  for (const char* name : {"HOME", "XDG_CACHE_HOME", "KORVANE_OPENCL_CACHE_DIR", "POCL_CACHE_DIR"}) {
    if (const char* value = std::getenv(name)) environment[name] = value;
  }
  return environment;
}

}  // namespace korvane::solver
