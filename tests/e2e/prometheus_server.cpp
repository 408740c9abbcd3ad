/*
 * Runs a Prometheus program as a child process for one test and queries its HTTP API. The
 * constructor writes the configuration once and then calls Start up to three times; each attempt
 * picks a fresh loopback port, because a port found free may be taken before Prometheus binds it.
 * Start returns false only in that case and throws for any other failure. Query and Api rely on
 * url_ and client_, both set during construction. The destructor sends SIGTERM and waits a bounded
 * time.
 */
#include "e2e/prometheus_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <cctype>
#include <fstream>
#include <stdexcept>

#include "base/unique_fd.hpp"
#include "e2e/processes.hpp"

namespace korvane::e2e {
namespace {

constexpr auto kReadyLimit = std::chrono::seconds(60);
// Each readiness round waits this long for the child to exit and then asks /-/ready once.
constexpr auto kReadyPoll = std::chrono::milliseconds(50);
constexpr auto kStopLimit = std::chrono::seconds(10);
// Another program may take the free port before the server binds it.
constexpr int kStartAttempts = 3;

// The zeroed sin_port asks the kernel for any free port; getsockname reads back the one chosen.
// The socket closes on return, which frees the port for Prometheus.
int FreeLoopbackPort() {
  base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("no free loopback port");
  }
  return ntohs(address.sin_port);
}

// Everything except letters, digits and - _ . ~ becomes %XX: up{job="x"} becomes
// up%7Bjob%3D%22x%22%7D.
std::string PercentEncoded(std::string_view text) {
  std::string encoded;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += fmt::format("%{:02X}", c);
    }
  }
  return encoded;
}

// The server is plain HTTP on 127.0.0.1: never through a proxy.
base::HttpClientOptions ClientOptions() {
  base::HttpClientOptions options;
  options.timeout = std::chrono::seconds(10);
  options.use_environment_proxy = false;
  return options;
}

void WriteConfiguration(const std::filesystem::path& file, const std::vector<std::string>& targets,
                        const std::vector<std::filesystem::path>& rule_files,
                        const std::string& bearer_token) {
  nlohmann::json rules = nlohmann::json::array();
  for (const auto& rule_file : rule_files) rules.push_back(rule_file.string());
  // Prometheus reads YAML, of which JSON is a part.
  nlohmann::json job = {{"job_name", "korvane-miner"}, {"static_configs", {{{"targets", targets}}}}};
  // Left out when the token is empty, so the targets are scraped without authorization.
  if (!bearer_token.empty()) job["authorization"] = {{"credentials", bearer_token}};
  // Rules are evaluated every second, like scrapes, so tests see rule results within seconds.
  const nlohmann::json configuration = {
      {"global", {{"scrape_interval", "1s"}, {"evaluation_interval", "1s"}}},
      {"rule_files", rules},
      {"scrape_configs", {job}},
  };
  std::ofstream(file) << configuration.dump(2);
}

}  // namespace

PrometheusServer::PrometheusServer(const std::filesystem::path& dir,
                                   const std::vector<std::string>& targets,
                                   const std::vector<std::filesystem::path>& rule_files,
                                   const std::string& bearer_token)
    : client_(ClientOptions()) {
  std::filesystem::create_directories(dir);
  WriteConfiguration(dir / "prometheus.yml", targets, rule_files, bearer_token);
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    // A false return means the port was taken, so the next attempt tries a new port.
    if (Start(dir)) return;
  }
  throw std::runtime_error("prometheus did not start");
}

PrometheusServer::~PrometheusServer() {
  if (!child_) return;
  child_->Signal(SIGTERM);
  WaitForExit(*child_, kStopLimit);
}

bool PrometheusServer::Start(const std::filesystem::path& dir) {
  // url_ is set before the readiness loop because each poll uses it.
  const std::string address = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  url_ = "http://" + address;
  // On a retry this replaces child_; the earlier child has already exited by the time Start
  // returned false.
  child_ = StartProgram(KORVANE_PROMETHEUS_PROGRAM,
                        {"--config.file=" + (dir / "prometheus.yml").string(),
                         "--storage.tsdb.path=" + (dir / "data").string(),
                         "--web.listen-address=" + address, "--log.level=warn"},
                        base::CurrentEnvironment());
  const auto deadline = base::Clock::now() + kReadyLimit;
  while (base::Clock::now() < deadline) {
    // The exit check comes first in each round, so a server that ended is reported with its stderr
    // rather than polled until the deadline.
    if (auto exit = WaitForExit(*child_, kReadyPoll)) {
      if (exit->errors.find("address already in use") != std::string::npos) return false;
      throw std::runtime_error("prometheus ended with status " + std::to_string(exit->exit_code) +
                               ": " + exit->errors);
    }
    auto ready = client_.Do(base::Context::Background(),
                            {.method = "GET", .url = url_ + "/-/ready", .headers = {}, .body = {}});
    // A failed request, such as a refused connection while Prometheus is still starting, just
    // begins another round.
    if (ready && ready->status_code == 200) return true;
  }
  throw std::runtime_error("prometheus is not ready");
}

nlohmann::json PrometheusServer::Query(const std::string& query) const {
  // Api already unwraps "data"; an instant query's data holds resultType and result.
  return Api("/api/v1/query?query=" + PercentEncoded(query))["result"];
}

nlohmann::json PrometheusServer::Api(const std::string& path) const {
  auto response = client_.Do(base::Context::Background(),
                             {.method = "GET", .url = url_ + path, .headers = {}, .body = {}});
  if (!response) throw std::runtime_error(path + " failed: " + response.error().Text());
  // The body is parsed before the status is checked, so a body that is not JSON throws from the
  // parser.
  const auto answer = nlohmann::json::parse(response->body);
  // Both a non-200 status and a JSON "status" other than "success" count as failure.
  if (response->status_code != 200 || answer["status"] != "success") {
    throw std::runtime_error(path + " answered " + std::to_string(response->status_code) + ": " +
                             response->body);
  }
  return answer["data"];
}

}  // namespace korvane::e2e
