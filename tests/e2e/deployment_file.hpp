#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace korvane::e2e {

// Sets `key` in the miner's deployment.json (mode 0600) to `value`.
void AddDeploymentSetting(const std::filesystem::path& minerDir, const std::string& key,
                          const nlohmann::json& value);

}  // namespace korvane::e2e
