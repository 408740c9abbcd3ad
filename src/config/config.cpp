/*
 * Builds the miner's Config by taking each setting from a command-line option, else an environment
 * variable, else a fixed default, then checks the result. Load drives it: parseFlags ends the
 * process on a parse failure or a help or version request, Pick chooses each setting, and Validate
 * gives the first failed check, which Load attaches to the error while still returning the filled
 * config.
 */
#include "config/config.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "base/process_exit.hpp"
#include "base/program_version.hpp"

namespace korvane::config {
namespace {

// An unset variable and one set to the empty string both come back empty, so Pick treats them
// alike.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// The first non-empty of the command-line value, the environment value and
// the default.
std::string Pick(const std::string& flag, const char* variable, const std::string& fallback) {
  // An empty option value counts as not given: "-threads=" falls through to THREADS and then to
  // "AUTO".
  if (!flag.empty()) return flag;
  std::string from_environment = Environment(variable);
  return from_environment.empty() ? fallback : from_environment;
}

std::optional<ValidationError> Validate(const Config& config) {
  // Checked after merging, so a pool ID from the command line and a pool name from the environment
  // also clash.
  if (!config.PoolID.empty() && !config.PoolName.empty()) {
    return ValidationError{"PoolID/PoolName", "POOL_ID and POOL_NAME are mutually exclusive"};
  }
  static const char* const kTargets[] = {"x86", "cuda", "avx2", "avx512"};
  // Exact, case-sensitive match: "AVX2" fails, while the default "avx2" passes.
  if (std::find(std::begin(kTargets), std::end(kTargets), config.OptimizeFor) == std::end(kTargets)) {
    return ValidationError{"OPTIMIZE_FOR", "must be one of: x86, cuda, avx2, avx512"};
  }
  return std::nullopt;
}

}  // namespace

std::string ValidationError::Error() const {
  return fmt::format("config validation error: {}: {}", Field, Message);
}

FlagParseOutcome parseCommandLine(const std::vector<std::string>& args, commandLineFlags& flags) {
  FlagSet set("miner");
  set.String("node-url", &flags.nodeURL, "Direct node URL (bypasses pool assignment)");
  set.String("pool-id", &flags.poolID, "Pool UUID (mutually exclusive with pool-name)");
  set.String("pool-name", &flags.poolName, "Pool name (mutually exclusive with pool-id)");
  set.String("miner-folder", &flags.minerFolder, "Miner folder path");
  set.String("external-solver-path", &flags.externalSolverPath, "Path to external solver binary");
  set.String("log-path", &flags.logPath, "Path for log files");
  set.String("worker", &flags.workerName, "Worker name");
  set.String("miner", &flags.minerName, "Miner instance name");
  set.String("threads", &flags.threads, "Number of mining threads (AUTO or number)");
  set.String("optimize-for", &flags.optimizeFor, "External solver target (x86, cuda, avx2, avx512)");
  set.String("gpu-ids", &flags.gpuIDs, "GPU IDs for CUDA solver (comma-separated, e.g., 0,1,2)");
  set.Bool("debug", &flags.debug, "Enable debug logging");
  set.Version(fmt::format("miner {}\n", base::ProgramVersion()));

  FlagParseOutcome outcome = set.Parse(args);
  // Recorded apart from the value because false is both the default and something the user can
  // give; Load must know whether the option appeared at all.
  flags.debugSet = outcome.visited.contains("debug");
  return outcome;
}

commandLineFlags parseFlags(const std::vector<std::string>& args) {
  commandLineFlags flags;
  const FlagParseOutcome outcome = parseCommandLine(args, flags);
  // ok is also false for help and version requests, which carry exit status 0; parse errors carry
  // 2.
  if (!outcome.ok) {
    std::fputs(outcome.diagnostics.c_str(), stderr);
    std::fputs(outcome.output.c_str(), stdout);
    base::ExitProcess(outcome.exit_status);
  }
  return flags;
}

bool parseDebugFlag(const std::string& value) {
  // Empty or whitespace-only input is false; otherwise the trimmed, lower-cased text is compared,
  // so " Yes\n" gives true and "2" false.
  const auto first = value.find_first_not_of(" \t\n\r\v\f");
  if (first == std::string::npos) return false;
  std::string trimmed = value.substr(first, value.find_last_not_of(" \t\n\r\v\f") - first + 1);
  std::transform(trimmed.begin(), trimmed.end(), trimmed.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return trimmed == "1" || trimmed == "on" || trimmed == "yes" || trimmed == "true";
}

std::string getDefaultMinerFolder() {
  const std::string home = Environment("HOME");
  if (home.empty()) return "/tmp/korvaned/miner/";
  // lexically_normal folds a doubled separator: HOME="/home/u/" gives
  // "/home/u/.cache/korvaned/miner".
  std::string joined = (std::filesystem::path(home + "/.cache/korvaned/miner")).lexically_normal().string();
  if (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  return joined;
}

LoadResult Load(const std::vector<std::string>& args) {
  const commandLineFlags flags = parseFlags(args);
  LoadResult result;
  Config& config = result.config;
  config.NodeURL = Pick(flags.nodeURL, "NODE_URL", "");
  config.PoolID = Pick(flags.poolID, "POOL_ID", "");
  config.PoolName = Pick(flags.poolName, "POOL_NAME", "");
  config.MinerFolder = Pick(flags.minerFolder, "MINERFOLDER", getDefaultMinerFolder());
  config.ExternalSolverPath = Pick(flags.externalSolverPath, "EXTERNAL_SOLVER_PATH", "");
  config.LogPath = Pick(flags.logPath, "LOG_PATH", "logs");
  config.WorkerName = Pick(flags.workerName, "WORKER_NAME", "worker1");
  config.MinerName = Pick(flags.minerName, "MINER_NAME", "miner1");
  config.Threads = Pick(flags.threads, "THREADS", "AUTO");
  config.OptimizeFor = Pick(flags.optimizeFor, "OPTIMIZE_FOR", "avx2");
  config.GPUIDs = Pick(flags.gpuIDs, "GPU_IDS", "");
  // An explicit -debug or -debug=false wins over DEBUG; the environment decides only when the
  // option is absent.
  config.Debug = flags.debugSet ? flags.debug : parseDebugFlag(Environment("DEBUG"));

  // A failed check does not end the process: the caller gets the config together with the error.
  if (auto invalid = Validate(config)) {
    result.error = base::Error::WithPayload(invalid->Error(), *invalid);
  }
  return result;
}

}  // namespace korvane::config
