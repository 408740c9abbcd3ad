#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/duration.hpp"
#include "dashboard/dashboard_state.hpp"
#include "status/attempt_history.hpp"

namespace korvane::status {

// The format of the summary and history records; raised when a field
// changes meaning or goes away.
inline constexpr int kSummaryVersion = 1;

// Who is mining, fixed at start.
struct MinerFacts {
  std::string minerName;
  std::string workerName;
  std::string version;  // of this build
};

// What does the mining, known once the miner is built.
struct SolverFacts {
  std::string name;     // the solver program's file name, without its folder
  std::string target;   // the build it was chosen for: avx2, avx512 or cuda
  std::string sandbox;  // the layers each run is confined by, or "off"
};

// Attempts per second over the recent windows.
struct RecentRates {
  double last10s = 0;
  double last60s = 0;
  double last15m = 0;
};

// Everything one summary shows, read at one moment.
struct SummaryInputs {
  MinerFacts miner;
  SolverFacts solver;
  dashboard::DashboardState dashboard;
  int64_t outboxWaiting = 0;
  RecentRates rates;
  base::Clock::time_point now;
  std::chrono::system_clock::time_point wallNow;
};

// The summary record served at /api/summary.
nlohmann::ordered_json SummaryRecord(const SummaryInputs& inputs);

// The history record served at /api/history: the interval, how many
// samples are kept at most, and per sample its Unix time, the attempts per
// second since the sample before it and the solutions found in between.
// Oldest first; the first sample only marks the start.
nlohmann::ordered_json HistoryRecord(const std::vector<HistorySample>& samples,
                                     base::Duration interval, size_t capacity);

}  // namespace korvane::status
