// Per-item cost of the worker pool itself: two workers run items whose worker
// function does nothing, so every nanosecond measured is the pool's (seed
// handout, per-item deadline context, counting).
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "base/logger.hpp"
#include "workerpool/pool.hpp"

namespace korvane::workerpool {
namespace {

using namespace std::chrono_literals;

void BM_PoolNoOpItems(benchmark::State& state) {
  base::Logger::Instance().SetLevel(base::LogLevel::Error);
  const auto batch = static_cast<uint64_t>(state.range(0));
  Config config = DefaultConfig();
  config.Name = "bench";
  config.WorkerCount = 2;
  config.IdlePollInterval = 100us;
  auto pool = NewPool(config);
  if (!pool->Start(nullptr)) state.SkipWithError("pool did not start");
  WorkerFunc noop = [](const base::ContextPtr&, const WorkItem&) {
    return std::optional<WorkResult>(WorkResult{});
  };
  for (auto _ : state) {
    auto handed_out = std::make_shared<std::atomic<uint64_t>>(0);
    WorkGeneratorFunc generator = [handed_out, batch]() -> std::optional<WorkItem> {
      const uint64_t id = ++*handed_out;
      if (id > batch) return std::nullopt;
      return WorkItem{.SolSeed = {}, .WorkID = id};
    };
    if (!pool->StartContinuousMining(generator, noop, nullptr)) {
      state.SkipWithError("mining did not start");
      break;
    }
    // Sleep rather than spin: the two workers need both cores.
    while (pool->Status().work_completed < batch) std::this_thread::sleep_for(200us);
    pool->StopContinuousMining();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
  (void)pool->Stop();
}
BENCHMARK(BM_PoolNoOpItems)->Arg(200'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace korvane::workerpool
