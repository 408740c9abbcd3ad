#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/duration.hpp"
#include "solver/solver_metrics.hpp"

namespace korvane::solver {

// The outcome of one finished run.
struct SolverResult {
  // 1,264 bytes when found: encrypted for the pool when a PoolEncryption is
  // set, else the decrypted solution. Empty otherwise.
  base::Bytes Solution;
  std::string SolutionHex;     // Solution as lower-case hex
  std::string SolutionBase58;  // Solution as Base58 text
  bool Found = false;
  // The program reported a solution that failed the checks: unreadable,
  // undecryptable or invalid.
  bool SolutionRejected = false;
  // From just before the program started to its end.
  base::Duration ExecutionTime{};
  // Everything the program wrote to standard error.
  std::string Metrics;
  // Parsed from Metrics; absent when Metrics is empty.
  std::optional<SolverMetrics> ParsedMetrics;
  // "network_solution", "pool_share" or "local_share"; empty unless found.
  std::string SolutionType;
  // BLAKE3 of the decrypted solution as lower-case hex: the solution's
  // identity, whatever encryption it travels under. Empty unless found.
  std::string SolutionHash;
  // The epoch the solution's seed names; 0 unless found.
  int64_t SolutionEpoch = 0;
  // The program's exit status; -1 when a signal ended it.
  int ExitCode = 0;
  // The signal that ended the program, or 0.
  int Signal = 0;
};

}  // namespace korvane::solver
