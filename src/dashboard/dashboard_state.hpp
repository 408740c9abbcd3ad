#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/duration.hpp"

namespace korvane::dashboard {

// The running picture of the miner that the screen shows. Counters only grow.
struct DashboardState {
  std::string MinerName;
  int64_t Epoch = 0;  // 0 until known
  std::string Assignment;
  std::string Status = "Starting";
  int64_t TotalAttempts = 0;
  double CurrentRate = 0;  // attempts per second over the rolling window
  double AverageRate = 0;  // attempts per second since construction
  int64_t ThreadCount = 0;
  base::Duration Uptime{};  // refreshed by the updates, not by reading
  base::Clock::time_point StartTime{};
  std::string SIMDLevel;  // last non-empty value reported
  std::string HugePages;  // last non-empty value reported; kept, not shown
  int64_t FreivaldsPasses = 0;
  int64_t FreivaldsFailures = 0;
  int64_t NumGPUs = 0;                     // last positive value reported
  std::map<int64_t, int64_t> GPUAttempts;  // GPU index to attempts, summed
  std::map<int64_t, double> GPUHashrates;  // GPU index to attempts/s, latest report
  int64_t NetworkSolutions = 0;
  int64_t PoolShares = 0;
  int64_t LocalShares = 0;
  int64_t AcceptedShares = 0;
  int64_t RejectedShares = 0;  // rejected by the pool or failed to submit
  // Time of the last network solution or pool share; empty until then.
  std::optional<base::Clock::time_point> LastSolutionTime;
};

}  // namespace korvane::dashboard
