/*
 * Rewrites one top-level setting in a miner's deployment.json by reading and parsing the whole
 * file, setting or replacing the key, and writing the result back durably with mode 0600.
 */
#include "e2e/deployment_file.hpp"

#include <stdexcept>

#include "base/durable_file.hpp"
#include "support/temp_dir.hpp"

namespace korvane::e2e {

void AddDeploymentSetting(const std::filesystem::path& minerDir, const std::string& key,
                          const nlohmann::json& value) {
  const auto path = minerDir / "deployment.json";
  // Malformed JSON makes parse throw, and a key that is already present has its value replaced.
  nlohmann::json settings = nlohmann::json::parse(testing::ReadFile(path));
  settings[key] = value;
  if (auto written = base::WriteFileDurably(path.string(), settings.dump(), 0600); !written) {
    throw std::runtime_error("cannot write " + path.string() + ": " + written.error().Text());
  }
}

}  // namespace korvane::e2e
