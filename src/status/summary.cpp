/*
 * Builds the two JSON records the status listener serves. SummaryRecord lays one SummaryInputs
 * snapshot out as nested objects, and ordered_json keeps the keys in the order written.
 * HistoryRecord turns samples of running totals into per-interval rates. Both records carry
 * kSummaryVersion. Monotonic moments are turned into wall time through the snapshot's paired now
 * and wallNow, so both must be read at one moment.
 */
#include "status/summary.hpp"

#include "base/local_time.hpp"
#include "status/seconds.hpp"

namespace korvane::status {
namespace {

using Json = nlohmann::ordered_json;

// Fractional seconds, so sub-second sample times survive in the JSON.
double UnixSeconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// The wall-clock time of a monotonic moment, in RFC 3339; null when absent.
Json WallTimeOf(const std::optional<base::Clock::time_point>& moment, const SummaryInputs& inputs) {
  if (!moment) return nullptr;
  // The moment's age on the monotonic clock, taken off wallNow. Example: now 500 s and a moment at
  // 480 s give an age of 20 s, so the result is wallNow minus 20 s.
  const auto age = std::chrono::duration_cast<std::chrono::system_clock::duration>(inputs.now - *moment);
  return base::FormatLocalTime(inputs.wallNow - age);
}

Json GpuFigures(const dashboard::DashboardState& state) {
  Json gpus = Json::array();
  for (const auto& [index, rate] : state.GPUHashrates) {
    // Rates keyed outside 0..NumGPUs-1 are dropped.
    if (index < 0 || index >= state.NumGPUs) continue;
    const auto attempts = state.GPUAttempts.find(index);
    gpus.push_back({{"index", index},
                    {"attempts_per_second", rate},
                    {"attempts", attempts == state.GPUAttempts.end() ? 0 : attempts->second}});
  }
  return gpus;
}

}  // namespace

Json SummaryRecord(const SummaryInputs& inputs) {
  const dashboard::DashboardState& state = inputs.dashboard;
  return {
      {"version", kSummaryVersion},
      {"miner",
       {{"name", inputs.miner.minerName},
        {"worker", inputs.miner.workerName},
        {"version", inputs.miner.version}}},
      {"epoch", state.Epoch},
      {"status", state.Status},
      {"assignment", state.Assignment},
      {"threads", state.ThreadCount},
      {"uptime_seconds", Seconds(inputs.now - state.StartTime)},
      {"attempts",
       {{"total", state.TotalAttempts},
        {"per_second_10s", inputs.rates.last10s},
        {"per_second_60s", inputs.rates.last60s},
        {"per_second_15m", inputs.rates.last15m},
        {"per_second_average", state.AverageRate}}},
      {"solutions",
       {{"network_solution", state.NetworkSolutions},
        {"pool_share", state.PoolShares},
        {"local_share", state.LocalShares},
        {"last_time", WallTimeOf(state.LastSolutionTime, inputs)}}},
      {"pool",
       {{"accepted", state.AcceptedShares},
        {"rejected", state.RejectedShares},
        {"outbox_waiting", inputs.outboxWaiting}}},
      {"solver",
       {{"name", inputs.solver.name},
        {"target", inputs.solver.target},
        {"sandbox", inputs.solver.sandbox},
        {"simd_level", state.SIMDLevel},
        {"freivalds_passes", state.FreivaldsPasses},
        {"freivalds_failures", state.FreivaldsFailures}}},
      {"gpus", GpuFigures(state)},
  };
}

Json HistoryRecord(const std::vector<HistorySample>& samples, base::Duration interval,
                   size_t capacity) {
  Json points = Json::array();
  const HistorySample* previous = nullptr;
  for (const HistorySample& sample : samples) {
    // The first sample has no predecessor, so its rate and its solutions are both 0.
    const double span = previous ? Seconds(sample.time - previous->time) : 0;
    // Example: samples 10 s apart holding 1000 and then 6000 attempts give 500 per second. A span
    // of zero gives 0 rather than a division by it.
    const double rate =
        span > 0 ? static_cast<double>(sample.attempts - previous->attempts) / span : 0;
    points.push_back({{"time", UnixSeconds(sample.wallTime)},
                      {"attempts_per_second", rate},
                      {"solutions", previous ? sample.solutions - previous->solutions : 0}});
    previous = &sample;
  }
  return {{"version", kSummaryVersion},
          {"interval_seconds", Seconds(interval)},
          {"samples_kept", capacity},
          {"samples", std::move(points)}};
}

}  // namespace korvane::status
