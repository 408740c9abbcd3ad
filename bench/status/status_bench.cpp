// What a status page costs the mining: two workers run the project's own
// attempt search and report to the dashboard as the miner does, once with
// nobody looking and once with a client asking for /api/summary ten times
// a second. The attempts per second of the two runs should be equal. The
// cost of one answer over loopback, measured alone, says how much of a core
// ten a second take.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/logger.hpp"
#include "metrics/miner_metrics.hpp"
#include "common/attempt_search.hpp"
#include "crypto/blake3.hpp"
#include "status/status_listener.hpp"

namespace korvane::status {
namespace {

using namespace std::chrono_literals;

constexpr int kWorkers = 2;
constexpr uint64_t kAttemptsPerReport = 20;  // one solver run's report, shortened
constexpr auto kPollInterval = 100ms;

// Serves the summary of `dashboard` on a free loopback port, as the miner
// serves its own.
base::Result<std::unique_ptr<StatusListener>> ServeSummaryOf(
    const std::shared_ptr<dashboard::Dashboard>& dashboard) {
  auto board = std::make_shared<StatusBoard>(MinerFacts{"bench", "bench", "0"}, std::chrono::seconds(10));
  board->Watch(dashboard, [] { return int64_t{0}; });
  return StatusListener::Start(
      "127.0.0.1:0", {.metrics = std::make_shared<metrics::MinerMetrics>(), .board = board, .token = ""});
}

// Asks for the summary every 100 ms until stopped; counts the answers.
class SummaryPoller {
 public:
  explicit SummaryPoller(int port)
      : thread_([this, port](std::stop_token stop) { Poll(port, std::move(stop)); }) {}
  int64_t Answers() const { return answers_.load(); }

 private:
  void Poll(int port, std::stop_token stop) {
    httplib::Client client("127.0.0.1", port);
    auto next = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
      if (auto response = client.Get("/api/summary"); response && response->status == 200) ++answers_;
      next += kPollInterval;
      std::this_thread::sleep_until(next);
    }
  }

  std::atomic<int64_t> answers_{0};
  std::jthread thread_;
};

void BM_AttemptsWhileTheSummaryIsPolled(benchmark::State& state) {
  base::Logger::Instance().SetLevel(base::LogLevel::Error);
  crypto::InitBlake3();
  const bool polled = state.range(0) != 0;
  auto dashboard = std::make_shared<dashboard::Dashboard>(kWorkers);
  auto listener = ServeSummaryOf(dashboard);
  if (!listener) {
    state.SkipWithError(listener.error().Text().c_str());
    return;
  }
  std::optional<SummaryPoller> poller;
  if (polled) poller.emplace((*listener)->Port());

  uint64_t attempts = 0;
  for (auto _ : state) {
    std::vector<std::jthread> workers;
    for (int worker = 0; worker < kWorkers; ++worker) {
      workers.emplace_back([&dashboard, worker] {
        solverprogram::Seed seed{};
        seed[0] = static_cast<uint8_t>(worker);
        const auto outcome = solverprogram::Search(
            seed, {.deadline = std::nullopt, .stop = nullptr, .stop_at_solution = false,
                   .max_attempts = kAttemptsPerReport, .level = base::BestSimdLevel(), .progress = {}});
        dashboard::SolverMetrics report;
        report.Attempts = static_cast<int64_t>(outcome.attempts);
        dashboard->UpdateFromSolverMetrics(report);
      });
    }
    workers.clear();
    attempts += kWorkers * kAttemptsPerReport;
  }
  state.counters["attempts_per_second"] =
      benchmark::Counter(static_cast<double>(attempts), benchmark::Counter::kIsRate);
  if (poller) {
    state.counters["summaries_answered"] = static_cast<double>(poller->Answers());
  }
}
BENCHMARK(BM_AttemptsWhileTheSummaryIsPolled)
    ->ArgName("polled")
    ->Arg(0)
    ->Arg(1)
    ->MinTime(10)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_OneSummaryOverLoopback(benchmark::State& state) {
  base::Logger::Instance().SetLevel(base::LogLevel::Error);
  auto dashboard = std::make_shared<dashboard::Dashboard>(kWorkers);
  auto listener = ServeSummaryOf(dashboard);
  if (!listener) {
    state.SkipWithError(listener.error().Text().c_str());
    return;
  }
  httplib::Client client("127.0.0.1", (*listener)->Port());
  for (auto _ : state) {
    auto response = client.Get("/api/summary");
    if (!response || response->status != 200) state.SkipWithError("no summary");
  }
}
BENCHMARK(BM_OneSummaryOverLoopback)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvane::status
