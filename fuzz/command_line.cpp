// The command line, one argument per NUL-separated piece of the input. The
// parser must report every failure instead of ending the process, and what
// it accepts must reach the configuration unchanged.
#include <cstdlib>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "fuzz_support.hpp"

using namespace korvane;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceLogging();
  // Loading falls back to environment variables; an empty environment makes
  // every run depend on the input alone.
  clearenv();
  return 0;
}

namespace {

std::vector<std::string> SplitOnNul(std::string_view input) {
  std::vector<std::string> args;
  while (!input.empty()) {
    const size_t end = input.find('\0');
    args.emplace_back(input.substr(0, end));
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  }
  return args;
}

// A value given on the command line wins over every other source.
void RequireGiven(const std::string& flag, const std::string& loaded, const char* property) {
  if (!flag.empty()) fuzz::Require(loaded == flag, property);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args = SplitOnNul(fuzz::AsText(data, size));
  config::commandLineFlags flags;
  const config::FlagParseOutcome outcome = config::parseCommandLine(args, flags);
  if (!outcome.ok) {
    fuzz::Require(!outcome.diagnostics.empty() || !outcome.output.empty(),
                  "a refused command line says why, or gives the version asked for");
    fuzz::Require(outcome.output.empty() || outcome.exit_status == 0, "the version is no failure");
    return 0;
  }

  // Accepted arguments never end the process inside Load.
  const config::LoadResult loaded = config::Load(args);
  const config::Config& config = loaded.config;
  RequireGiven(flags.nodeURL, config.NodeURL, "node-url reaches the configuration");
  RequireGiven(flags.poolID, config.PoolID, "pool-id reaches the configuration");
  RequireGiven(flags.poolName, config.PoolName, "pool-name reaches the configuration");
  RequireGiven(flags.minerFolder, config.MinerFolder, "miner-folder reaches the configuration");
  RequireGiven(flags.threads, config.Threads, "threads reaches the configuration");
  RequireGiven(flags.optimizeFor, config.OptimizeFor, "optimize-for reaches the configuration");
  if (flags.debugSet) fuzz::Require(config.Debug == flags.debug, "debug reaches the configuration");
  return 0;
}
