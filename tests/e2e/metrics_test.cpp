// The miner's counters as an operator's Prometheus sees them: a real
// Prometheus server scrapes the miner mining on the local pool, sending the
// listener's token, and what it stores matches the miner's log, the pool's
// verdicts and the miner's own status summary.
#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "e2e/end_to_end_test.hpp"
#include "base/http_client.hpp"
#include "e2e/prometheus_server.hpp"
#include "support/vectors.hpp"

namespace korvane::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kCountedRuns = 5;
const std::string kStatusToken = "e2e-status-token-0123456789abcdefghij";

// The solver the pool serves: run 1 reports the vector pool share, runs 2 to
// 4 search for a second each with korvane-solver, run 5 reports 7 attempts
// and fails (status 3); later runs report nothing until they are stopped,
// so the counters come to rest.
// The run count lives in `scratch`, which the solver's sandbox lets it write.
fs::path WriteStagedSolver(const fs::path& dir, const fs::path& scratch) {
  const fs::path script = dir / "staged-solver";
  std::ofstream(script) << fmt::format(
      "#!/bin/sh\n"
      "export KORVANE_DEPLOYMENT_FILE=\"${{KORVANE_DEPLOYMENT_FILE:-$(dirname \"$0\")/../deployment.json}}\"\n"
      "runs='{runs}'\n"
      "n=$(( $(cat \"$runs\" 2>/dev/null || echo 0) + 1 ))\n"
      "echo \"$n\" > \"$runs\"\n"
      "case \"$n\" in\n"
      "  1) KORVANE_REPLAY_TIER=pool_share exec '{replay}' \"$@\" ;;\n"
      "  2|3|4) exec '{solver}' \"$@\" --timeout 1000 ;;\n"
      "  5) echo attempts=7 >&2; exit 3 ;;\n"
      "  *) exec sleep 600 ;;\n"
      "esac\n",
      fmt::arg("runs", (scratch / "runs").string()),
      fmt::arg("replay", KORVANE_REPLAY_SOLVER_PROGRAM),
      fmt::arg("solver", KORVANE_SOLVER_PROGRAM));
  fs::permissions(script, fs::perms(0755));
  return script;
}

// The one series a query gives, as a number; -1 when there is none.
double Value(const nlohmann::json& result) {
  if (result.size() != 1) return -1;
  return std::stod(result[0]["value"][1].get<std::string>());
}

// What the miner's log says happened, to hold the stored series against.
struct LoggedCounts {
  int64_t attempts = 0;
  std::map<std::string, int> solutions;  // by tier

  explicit LoggedCounts(JsonLog& log) {
    const std::string prefix = "Solver metrics: attempts=";
    for (const auto& record : log.Matching(MessageStartsWith(prefix))) {
      attempts += std::stoll(record["msg"].get<std::string>().substr(prefix.size()));
    }
    solutions["local_share"] =
        log.Matching(MessageIs("⚡ Local share found (0^2) - not submitting to pool")).size();
    solutions["pool_share"] =
        log.Matching(MessageIs("💎 Pool share found (0^2.5)! Submitting to pool...")).size();
    solutions["network_solution"] =
        log.Matching(MessageIs("🌟 Network solution found (0^3)! Submitting to pool...")).size();
  }
  int Found() const {
    return solutions.at("local_share") + solutions.at("pool_share") +
           solutions.at("network_solution");
  }
  int Submitted() const { return solutions.at("pool_share") + solutions.at("network_solution"); }
};

// A GET of the miner's listener, with the token when one is given.
base::HttpResponse ListenerGet(int port, const std::string& path, const std::string& token = "") {
  base::HttpClientOptions options;
  options.use_environment_proxy = false;
  std::vector<base::HttpHeader> headers;
  if (!token.empty()) headers.push_back({"Authorization", "Bearer " + token});
  auto response = base::HttpClient(options).Do(
      base::Context::Background(),
      {.method = "GET", .url = fmt::format("http://127.0.0.1:{}{}", port, path), .headers = headers, .body = {}});
  if (!response) throw std::runtime_error(path + ": " + response.error().Text());
  return *response;
}

int VerdictCount(const nlohmann::json& state, const std::string& verdict = "") {
  int count = 0;
  for (const auto& [name, n] : state["verdicts"].items()) {
    if (verdict.empty() || name == verdict) count += n.get<int>();
  }
  return count;
}

TEST_F(EndToEndTest, PrometheusStoresTheCountsTheLogAndThePoolShow) {
  const std::string share_hex = testing::VectorSolutionOfTier("pool_share")["solution_hex"];
  StartPool(WriteStagedSolver(dir_.Path(), SolverScratch()).string(),
            {"--credentials-from-seed", share_hex.substr(0, 2 * 240)});
  AddDeploymentSetting(MinerDir(), "metrics_listen", "127.0.0.1:0");
  AddDeploymentSetting(MinerDir(), "status_token", kStatusToken);
  // Debug records, which hold each run's metrics, without debug mode.
  StartMiner({"--debug=false"}, {{"DEBUG", "true"}});

  const size_t serving = Await(miner_log_, MessageStartsWith("Serving metrics at http://127.0.0.1:"));
  const int port = miner_log_.Records()[serving]["port"];
  EXPECT_EQ(miner_log_.Records()[serving]["token_required"], true);
  EXPECT_EQ(ListenerGet(port, "/metrics").status_code, 401);
  EXPECT_EQ(ListenerGet(port, "/api/summary", kStatusToken + "x").status_code, 401);
  PrometheusServer prometheus(dir_ / "prometheus", {fmt::format("127.0.0.1:{}", port)},
                              {fs::path(KORVANE_ALERT_RULES)}, kStatusToken);

  size_t run = serving;
  for (int started = 0; started <= kCountedRuns; ++started) {
    run = Await(miner_log_, MessageIs("Starting external solver"), run + 1);
  }
  ASSERT_TRUE(Eventually([&] {
    return VerdictCount(pool_->State()) == LoggedCounts(miner_log_).Submitted();
  })) << pool_->State();

  const LoggedCounts logged(miner_log_);
  const nlohmann::json state = pool_->State();
  ASSERT_GE(logged.solutions.at("pool_share"), 1);
  EXPECT_EQ(logged.Submitted(), VerdictCount(state)) << state;
  const std::map<std::string, double> expected = {
      {"korvane_solver_attempts_total", logged.attempts},
      {R"(korvane_solutions_total{tier="local_share"})", logged.solutions.at("local_share")},
      {R"(korvane_solutions_total{tier="pool_share"})", logged.solutions.at("pool_share")},
      {R"(korvane_solutions_total{tier="network_solution"})",
       logged.solutions.at("network_solution")},
      {R"(korvane_submissions_total{result="accepted"})", VerdictCount(state, "share_credited")},
      {R"(korvane_submissions_total{result="rejected"})",
       VerdictCount(state) - VerdictCount(state, "share_credited")},
      {R"(korvane_solver_runs_total{outcome="solution"})", logged.Found()},
      {R"(korvane_solver_runs_total{outcome="no_solution"})", kCountedRuns - 1 - logged.Found()},
      {R"(korvane_solver_runs_total{outcome="failed"})", 1},
  };
  std::map<std::string, double> stored;
  const bool settled = Eventually([&] {
    for (const auto& [query, value] : expected) stored[query] = Value(prometheus.Query(query));
    return stored == expected;
  });
  EXPECT_TRUE(settled) << "stored:\n"
                       << nlohmann::json(stored).dump(1) << "\nexpected:\n"
                       << nlohmann::json(expected).dump(1);
  EXPECT_GT(logged.attempts, 1 + 7);
  EXPECT_EQ(Value(prometheus.Query(R"(up{job="korvane-miner"})")), 1);

  // The summary counts what Prometheus stored, and tells nothing of the
  // miner folder or the token.
  const auto answer = ListenerGet(port, "/api/summary", kStatusToken);
  ASSERT_EQ(answer.status_code, 200);
  const auto summary = nlohmann::json::parse(answer.body);
  EXPECT_EQ(summary["attempts"]["total"], logged.attempts);
  for (const char* tier : {"local_share", "pool_share", "network_solution"}) {
    EXPECT_EQ(summary["solutions"][tier], logged.solutions.at(tier)) << tier;
  }
  EXPECT_EQ(summary["pool"]["accepted"], VerdictCount(state, "share_credited"));
  EXPECT_EQ(summary["pool"]["outbox_waiting"], 0);
  EXPECT_EQ(summary["solver"]["name"], "vesk2-solver-avx2");  // the file name, not its folder
  EXPECT_EQ(answer.body.find(MinerDir().string()), std::string::npos) << answer.body;
  EXPECT_EQ(answer.body.find(kStatusToken), std::string::npos);

  const auto groups = prometheus.Api("/api/v1/rules")["groups"];
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["name"], "korvane-miner");
  EXPECT_EQ(groups[0]["rules"].size(), 7u);

  SignalMiner(SIGTERM);
  EXPECT_EQ(AwaitMinerExit().exit_code, 0);
}

TEST_F(EndToEndTest, AMetricsListenerThatCannotStartIsLoggedAndMiningGoesOn) {
  StartPool(KORVANE_REPLAY_SOLVER_PROGRAM);
  // The pool's own listener holds the address.
  const std::string pool_url = pool_->Ready()["pool_url"];
  const std::string taken = pool_url.substr(pool_url.find("://") + 3);
  AddDeploymentSetting(MinerDir(), "metrics_listen", taken);
  StartMiner();

  const size_t failed = Await(
      miner_log_,
      MessageIs("Failed to start metrics listener on " + taken + ": bind: Address already in use"));
  EXPECT_EQ(miner_log_.Records()[failed]["level"], "error");
  Await(miner_log_, MessageIs("Continuous mining started on 1 workers"), failed);
  SignalMiner(SIGTERM);
  EXPECT_EQ(AwaitMinerExit().exit_code, 0);
}

}  // namespace
}  // namespace korvane::e2e
