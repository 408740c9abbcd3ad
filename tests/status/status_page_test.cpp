// The status page as a rig owner sees it: a real browser (headless
// chromium) loads it from the listener, takes the token from the address,
// draws the chart and shows the figures, which must be those of
// /api/summary and of the metrics.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <map>

#include <fmt/format.h>

#include "metrics/miner_metrics.hpp"
#include "status/status_listener.hpp"
#include "support/eventually.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"

namespace korvane::status {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

const std::string kToken = "page-test-token-0123456789abcdefghij";

// Headless chromium, as root too, with nothing that reaches beyond the
// machine; `output` is "--dump-dom" or "--screenshot=<file>".
std::string RunChromium(const std::string& url, const std::string& output, const std::string& windowSize) {
  testing::TempDir profile;
  const auto run = testing::RunProgram(
      KORVANE_CHROMIUM,
      {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
       "--disable-background-networking", "--disable-component-update", "--disable-sync",
       "--hide-scrollbars", "--user-data-dir=" + profile.Path().string(),
       "--window-size=" + windowSize, "--virtual-time-budget=15000", output, url},
      testing::EnvironmentWith({}), 120s);
  if (run.exit_code != 0) throw std::runtime_error("chromium failed: " + run.errors);
  return run.output;
}

// The browser's view of the page once its scripts have run.
std::string RenderedPage(const std::string& url) { return RunChromium(url, "--dump-dom", "1024,900"); }

// The raw value the page keeps beside each figure it shows, by field.
std::map<std::string, std::string> ShownValues(const std::string& dom) {
  std::map<std::string, std::string> values;
  const std::string field = "data-field=\"";
  const std::string value = "data-value=\"";
  for (size_t at = dom.find(field); at != std::string::npos; at = dom.find(field, at + 1)) {
    const size_t nameStart = at + field.size();
    const std::string name = dom.substr(nameStart, dom.find('"', nameStart) - nameStart);
    const size_t tagEnd = dom.find('>', at);
    const size_t valueAt = dom.find(value, at);
    if (valueAt > tagEnd) continue;
    const size_t valueStart = valueAt + value.size();
    values[name] = dom.substr(valueStart, dom.find('"', valueStart) - valueStart);
  }
  return values;
}

// The figure `field` (a dotted path) of a summary, as the page's script
// writes it into the page.
std::string SummaryValue(const nlohmann::json& summary, const std::string& field) {
  const nlohmann::json* part = &summary;
  for (size_t start = 0; start <= field.size();) {
    const size_t dot = std::min(field.find('.', start), field.size());
    part = &(*part)[field.substr(start, dot - start)];
    start = dot + 1;
  }
  if (part->is_string()) return part->get<std::string>();
  if (part->is_null()) return "";
  return part->dump();
}

double Sample(const std::string& scrape, const std::string& series) {
  const size_t at = scrape.find("\n" + series + " ");
  if (at == std::string::npos) throw std::runtime_error("no series " + series);
  return std::stod(scrape.substr(at + series.size() + 2));
}

TEST(StatusPageTest, ABrowserDrawsTheChartAndShowsTheFiguresOfTheSummaryAndTheMetrics) {
  if (std::string(KORVANE_CHROMIUM).empty() || !std::filesystem::exists(KORVANE_CHROMIUM)) {
    GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
  }
  auto dashboard = std::make_shared<dashboard::Dashboard>(4);
  auto metrics = std::make_shared<metrics::MinerMetrics>();
  auto board = std::make_shared<StatusBoard>(
      MinerFacts{.minerName = "rig-7", .workerName = "worker-a", .version = "0.1.0"}, 50ms);
  board->SetSolver({.name = "korvane-solver", .target = "avx2", .sandbox = "seccomp"});
  board->Watch(dashboard, [] { return int64_t{2}; });
  dashboard->SetMinerContext("rig-7", 42);
  dashboard->SetStatus("Mining active");
  dashboard->SetAssignment("Bypass mode");
  // Reports as the miner counts them: on the dashboard and in the metrics.
  for (int run = 1; run <= 40; ++run) {
    dashboard::SolverMetrics report;
    report.Attempts = 1000 + 37 * (run % 9);
    report.SIMDLevel = "avx2";
    dashboard->UpdateFromSolverMetrics(report);
    metrics->CountSolverAttempts(report.Attempts);
    if (run % 10 == 0) {
      dashboard->AddSolution(dashboard::SolutionType::PoolShare);
      metrics->CountSolution(metrics::SolutionTier::PoolShare);
      dashboard->AddSubmissionResult(dashboard::SubmissionResult::AcceptedShare);
      metrics->CountSubmission(true);
    }
    const size_t sampled = board->History()["samples"].size();
    ASSERT_TRUE(Eventually([&] { return board->History()["samples"].size() > sampled; }));
  }

  auto listener = StatusListener::Start("127.0.0.1:0", {.metrics = metrics, .board = board, .token = kToken});
  ASSERT_TRUE(listener) << listener.error().Text();
  const std::string dom = RenderedPage((*listener)->Url() + "/#token=" + kToken);

  const size_t drawn = dom.find("data-drawn=\"");
  ASSERT_NE(drawn, std::string::npos) << "the chart was not drawn:\n" << dom;
  EXPECT_GE(std::stoi(dom.substr(drawn + 12)), 40);

  httplib::Client client("127.0.0.1", (*listener)->Port());
  const httplib::Headers auth = {{"Authorization", "Bearer " + kToken}};
  const auto summary = nlohmann::json::parse(client.Get("/api/summary", auth)->body);
  const std::string scrape = client.Get("/metrics", auth)->body;
  const auto shown = ShownValues(dom);
  // Rates and the uptime move on with the clock; every other figure holds still.
  for (const char* field :
       {"miner.name", "miner.worker", "miner.version", "status", "epoch", "assignment", "threads",
        "attempts.total", "solutions.network_solution", "solutions.pool_share",
        "solutions.local_share", "solutions.last_time", "pool.accepted", "pool.rejected",
        "pool.outbox_waiting", "solver.name", "solver.target", "solver.sandbox",
        "solver.simd_level", "solver.freivalds_passes"}) {
    ASSERT_TRUE(shown.contains(field)) << field << " is not on the page";
    EXPECT_EQ(shown.at(field), SummaryValue(summary, field)) << field;
  }
  EXPECT_EQ(std::stod(shown.at("attempts.total")), Sample(scrape, "korvane_solver_attempts_total"));
  EXPECT_EQ(std::stod(shown.at("solutions.pool_share")),
            Sample(scrape, R"(korvane_solutions_total{tier="pool_share"})"));
  EXPECT_EQ(std::stod(shown.at("pool.accepted")),
            Sample(scrape, R"(korvane_submissions_total{result="accepted"})"));
  EXPECT_GT(std::stod(shown.at("attempts.per_second_15m")), 0);
  EXPECT_EQ(dom.find(kToken), std::string::npos) << "the token stays out of the page";

  // KORVANE_STATUS_SCREENSHOTS=<folder> also takes the README's pictures,
  // once a full ring of varied reports has come in.
  if (const char* folder = std::getenv("KORVANE_STATUS_SCREENSHOTS")) {
    std::jthread reports([&dashboard](std::stop_token stop) {
      for (int run = 0; !stop.stop_requested(); ++run) {
        dashboard::SolverMetrics report;
        report.Attempts = 40 + run % 7 * 3 + (run / 150 % 2) * 9;
        dashboard->UpdateFromSolverMetrics(report);
        if (run % 53 == 0) dashboard->AddSolution(dashboard::SolutionType::PoolShare);
        std::this_thread::sleep_for(10ms);
      }
    });
    std::this_thread::sleep_for(20s);  // a full ring of history
    const std::string url = (*listener)->Url() + "/#token=" + kToken;
    RunChromium(url, fmt::format("--screenshot={}/status-page.png", folder), "1000,820");
    RunChromium(url, fmt::format("--screenshot={}/status-page-phone.png", folder), "390,1100");
  }
}

}  // namespace
}  // namespace korvane::status
