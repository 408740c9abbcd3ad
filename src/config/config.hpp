#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "config/flag_set.hpp"

namespace korvane::config {

// The process's settings, built once at start from the command line, the
// environment and built-in defaults, in that order of priority.
struct Config {
  std::string NodeURL;
  std::string PoolID;
  std::string PoolName;
  std::string MinerFolder;
  std::string ExternalSolverPath;
  std::string LogPath;
  std::string WorkerName;
  std::string MinerName;
  std::string Threads;
  std::string OptimizeFor;
  std::string GPUIDs;
  bool Debug = false;
};

// A configuration value that failed its check; carried as the payload of the
// error `Load` gives.
struct ValidationError {
  std::string Field;
  std::string Message;

  std::string Error() const;
};

struct LoadResult {
  Config config;
  std::optional<base::Error> error;
};

// Builds the configuration from the arguments after the program name and
// the environment. Command-line errors and help options end the process
// inside, with the usage listing on standard error; a version option ends it
// with "miner <version>" on standard output.
LoadResult Load(const std::vector<std::string>& args);

// The values given on the command line; empty strings for options not given.
struct commandLineFlags {
  std::string nodeURL, poolID, poolName, minerFolder, externalSolverPath, workerName, minerName,
      threads, optimizeFor, gpuIDs, logPath;
  bool debug = false;
  bool debugSet = false;
};

// Reads the options into `flags` without ending the process; the outcome says
// whether parsing failed or asked for help or the version, and what to print
// then.
FlagParseOutcome parseCommandLine(const std::vector<std::string>& args, commandLineFlags& flags);

// As parseCommandLine, but a failure, help or version request prints what
// the outcome holds and ends the process with its status.
commandLineFlags parseFlags(const std::vector<std::string>& args);

// True for "1", "on", "yes" and "true" in any case, with blanks around.
bool parseDebugFlag(const std::string& value);

// $HOME/.cache/korvaned/miner, or "/tmp/korvaned/miner/" without a home.
std::string getDefaultMinerFolder();

}  // namespace korvane::config
