#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/child_process.hpp"
#include "base/http_client.hpp"

namespace korvane::e2e {

// A running korvane-localpool child with its state in `state_dir`, writing
// the miner's deployment.json into `miner_dir` and its log to `log_file`.
// The constructor returns once the pool is ready; destroying the object
// kills the pool.
class LocalPoolProcess {
 public:
  LocalPoolProcess(const std::filesystem::path& state_dir, const std::filesystem::path& miner_dir,
                   const std::filesystem::path& log_file, const std::vector<std::string>& options);

  // The ready file: pool_url, assignment_base_url, control_url, ca_file, ...
  const nlohmann::json& Ready() const { return ready_; }

  // Carries out a run-time control ("advance-epoch", "refuse-assignment",
  // ...) and gives the pool's state summary; throws unless it is accepted.
  nlohmann::json Control(const std::string& action,
                         const std::optional<nlohmann::json>& body = std::nullopt) const;
  // Epoch, workers and verdict counts.
  nlohmann::json State() const;

 private:
  nlohmann::json Call(const std::string& method, const std::string& path,
                      const std::optional<nlohmann::json>& body) const;

  std::unique_ptr<base::ChildProcess> child_;
  nlohmann::json ready_;
  base::HttpClient client_;
};

}  // namespace korvane::e2e
