#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/child_process.hpp"
#include "base/http_client.hpp"

namespace korvane::e2e {

// A real Prometheus server (the prometheus package's program) for one test:
// it scrapes `targets` every second as the job "korvane-miner" (sending
// `bearer_token` when there is one, as an operator's scrape settings would),
// loads `rule_files`, keeps its data in `dir` and listens on a free
// 127.0.0.1 port. The constructor returns once the server is ready;
// destroying the object kills the server.
class PrometheusServer {
 public:
  PrometheusServer(const std::filesystem::path& dir, const std::vector<std::string>& targets,
                   const std::vector<std::filesystem::path>& rule_files,
                   const std::string& bearer_token = "");
  ~PrometheusServer();
  PrometheusServer(const PrometheusServer&) = delete;
  PrometheusServer& operator=(const PrometheusServer&) = delete;

  // The series an instant query gives now: the "result" of its answer.
  nlohmann::json Query(const std::string& query) const;
  // The "data" of a GET of another API path, such as "/api/v1/rules".
  nlohmann::json Api(const std::string& path) const;

 private:
  bool Start(const std::filesystem::path& dir);

  std::unique_ptr<base::ChildProcess> child_;
  std::string url_;
  base::HttpClient client_;
};

}  // namespace korvane::e2e
