/*
 * Starts korvane-localpool as a child process and talks to its control API. The constructor gives
 * the pool its state, miner and log paths plus a ready file, then polls until that file appears,
 * failing early if the child exits or 30 seconds pass. The ready file's control URL and token then
 * serve every Control and State request made through Call, which throws on transport errors or on
 * any status other than 200.
 */
#include "e2e/local_pool_process.hpp"

#include <stdexcept>

#include "e2e/processes.hpp"
#include "support/temp_dir.hpp"

namespace korvane::e2e {
namespace {

constexpr auto kReadyLimit = std::chrono::seconds(30);
// Each poll waits up to 20 ms for the child to exit, which also paces the readiness loop.
constexpr auto kReadyPoll = std::chrono::milliseconds(20);

// The controls are plain HTTP on 127.0.0.1: never through a proxy.
base::HttpClientOptions ControlClientOptions() {
  base::HttpClientOptions options;
  options.timeout = std::chrono::seconds(10);
  options.use_environment_proxy = false;
  return options;
}

}  // namespace

LocalPoolProcess::LocalPoolProcess(const std::filesystem::path& state_dir,
                                   const std::filesystem::path& miner_dir,
                                   const std::filesystem::path& log_file,
                                   const std::vector<std::string>& options)
    : client_(ControlClientOptions()) {
  const auto ready_file = state_dir / "ready.json";
  std::vector<std::string> args = {"--state-dir",  state_dir.string(), "--miner-dir",
                                   miner_dir.string(), "--log-file", log_file.string(),
                                   "--ready-file", ready_file.string()};
  // Caller options follow the fixed paths on the command line.
  args.insert(args.end(), options.begin(), options.end());
  // The pool runs with the test process's current environment.
  child_ = StartProgram(KORVANE_LOCALPOOL_PROGRAM, args, base::CurrentEnvironment());

  const auto deadline = base::Clock::now() + kReadyLimit;
  // The ready file is written whole under its final name, after the listeners run.
  while (!std::filesystem::exists(ready_file)) {
    // WaitForExit doubles as the sleep: it gives an exit only if the child ended, and that status
    // and its error output go into the exception.
    if (auto exit = WaitForExit(*child_, kReadyPoll)) {
      throw std::runtime_error("korvane-localpool ended with status " +
                               std::to_string(exit->exit_code) + ": " + exit->errors);
    }
    if (base::Clock::now() > deadline) throw std::runtime_error("korvane-localpool is not ready");
  }
  // Since the file appears whole, parsing it as soon as it exists reads a complete document.
  ready_ = nlohmann::json::parse(testing::ReadFile(ready_file));
}

nlohmann::json LocalPoolProcess::Control(const std::string& action,
                                         const std::optional<nlohmann::json>& body) const {
  return Call("POST", "/control/" + action, body);
}

nlohmann::json LocalPoolProcess::State() const { return Call("GET", "/control/state", std::nullopt); }

nlohmann::json LocalPoolProcess::Call(const std::string& method, const std::string& path,
                                      const std::optional<nlohmann::json>& body) const {
  // The URL is control_url with the path appended (e.g. "/control/advance-epoch"), and
  // control_token goes in as a bearer token.
  base::HttpRequest request{
      .method = method,
      .url = ready_["control_url"].get<std::string>() + path,
      .headers = {{"Authorization", "Bearer " + ready_["control_token"].get<std::string>()}},
      .body = std::nullopt};
  // Only a request with a body gets a JSON content type.
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body->dump();
  }
  auto response = client_.Do(base::Context::Background(), request);
  if (!response) throw std::runtime_error(path + " failed: " + response.error().Text());
  if (response->status_code != 200) {
    throw std::runtime_error(path + " answered " + std::to_string(response->status_code) + ": " +
                             response->body);
  }
  // A 200 answer must be JSON; parse throws otherwise.
  return nlohmann::json::parse(response->body);
}

}  // namespace korvane::e2e
