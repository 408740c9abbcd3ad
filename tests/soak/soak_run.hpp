#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/duration.hpp"

namespace korvane::soak {

struct SoakOptions {
  std::filesystem::path dir;  // an empty folder for every file of the run
  base::Duration fault_phase = std::chrono::minutes(10);
  int64_t epoch_changes = 3;
  uint64_t seed = 1;
  int64_t threads = 2;
  int64_t chaos_percent = 20;  // solver runs that misbehave
  base::Duration fault_interval = std::chrono::seconds(2);
  std::string miner_program;
  std::string solver_program;
  std::string chaos_solver_program;
};

// Runs of at least this long have their resident size judged.
inline constexpr auto kMemoryCheckMinimum = std::chrono::minutes(5);

struct SoakResult {
  nlohmann::json report;
  std::vector<std::string> failures;  // empty when every goal held
};

// The local pool with faults, the miner under a restarting supervisor with
// the chaos solver: first the fault phase (one miner process expected, apart
// from the soak's own SIGKILLs and restarts the pool asks for with a
// stale-epoch refusal), then epoch changes (a restart each), then a wait for
// the outbox to empty and SIGTERM. Measures and checks the goals, every
// solution the solver reported accounted for; throws when the run cannot be
// set up or the pool stops answering its controls.
SoakResult RunSoak(const SoakOptions& options);

}  // namespace korvane::soak
