#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/duration.hpp"
#include "common/attempt_search.hpp"
#include "common/program_options.hpp"
#include "solver/layer1.hpp"

namespace korvane::solverprogram {

// Exit statuses of a solver program, as the miner reads them.
inline constexpr int kSolutionWritten = 0;
inline constexpr int kNoSolution = 1;
inline constexpr int kSetupError = 2;

// Writes "<program>: <message>" to standard error and ends with kSetupError.
[[noreturn]] void FailSetup(std::string_view program, const std::string& message);

// The metrics lines the miner reads from standard error (key=value), for a
// search that took `elapsed` with kernels named `simd_level`.
std::string MetricsText(const SearchOutcome& outcome, base::Duration elapsed,
                        const ProgramOptions& options, std::string_view simd_level);

// Reports progress at most once a second after `start`, given the attempts
// made so far. Its lines hold no "=", so the miner does not read them as
// metrics. Not safe to call from several threads at once.
std::function<void(uint64_t attempts)> ProgressReporter(base::Clock::time_point start);

// Writes the solution line (hex of the seed, then tensor C under the layer-1
// encryption) to standard output; false when it could not be written.
bool WriteSolution(const Candidate& solution, const solver::Layer1Cipher& cipher);

}  // namespace korvane::solverprogram
