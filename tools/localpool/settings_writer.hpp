#pragma once

#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "localpool/secrets.hpp"

namespace korvane::localpool {

// What a miner needs to work with this pool, as its deployment.json holds it.
struct MinerSettings {
  std::string solver_download_url;
  std::map<std::string, std::string> solver_sha256;
  std::string assignment_base_url;
  SharedSecrets secrets;
  std::filesystem::path ca_file;
  nlohmann::json timings_ms;  // null when the miner keeps its own timings
  std::string metrics_listen;  // empty when the miner serves no metrics
};

// Writes <miner_dir>/deployment.json with mode 0600, creating the folder
// when needed. The file is read back with the miner's own reader before it
// replaces an earlier one, so a miner never meets settings it refuses; the
// error then names the refused key. Gives the file's path.
base::Result<std::filesystem::path> WriteDeploymentSettings(const std::filesystem::path& miner_dir,
                                                            const MinerSettings& settings);

}  // namespace korvane::localpool
