#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/duration.hpp"
#include "base/error.hpp"
#include "workerpool/solver_interface.hpp"

namespace korvane::workerpool {

// One unit of mining work: a 240-byte seed for one solver run.
struct WorkItem {
  std::vector<uint8_t> SolSeed;
  uint64_t WorkID = 0;
};

// What one finished work item produced.
struct WorkResult {
  uint64_t WorkID = 0;
  int WorkerID = 0;               // 1-based
  std::vector<uint8_t> Solution;  // final solution bytes, when found
  std::string SolutionHex;
  std::string SolutionBase58;
  bool Found = false;
  std::optional<base::Error> Error;  // why the item produced no outcome
  std::string Metrics;               // the solver's raw standard-error text
  std::string SolutionType;
  std::string SolutionHash;  // BLAKE3 of the decrypted solution, hex; its identity
  int64_t SolutionEpoch = 0;  // the epoch its seed names
  base::Duration Duration{};  // time the worker spent on the item
  // Why the solver run failed: a start error, a signal ("killed by signal 4
  // (SIGILL)") or an exit status other than 0 and 1. Empty when the run ended
  // normally or was cut short by its deadline or a stop.
  std::string RunFailure;
  // The solver reported a solution that failed the checks.
  bool SolutionRejected = false;
};

// Gives the next work item, or nothing when there is no work.
using WorkGeneratorFunc = std::function<std::optional<WorkItem>()>;
// Runs one item under `ctx`, which carries the item's deadline.
using WorkerFunc =
    std::function<std::optional<WorkResult>(const base::ContextPtr& ctx, const WorkItem& item)>;
// Receives every result with a found solution, on a task of its own.
using SolutionCallbackFunc = std::function<void(const WorkResult& result)>;
// Receives every result, on the worker's task.
using ResultCallbackFunc = std::function<void(const WorkResult& result)>;
// Receives the parsed metrics of every solver run, on the worker's task.
using MetricsCallbackFunc = std::function<void(const SolverMetrics& metrics)>;

}  // namespace korvane::workerpool
