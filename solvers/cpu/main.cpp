// korvane-solver: the project's own solver program. It speaks the miner's
// solver contract: seed in SOL_SEED, options on the command line, the
// solution as hex on standard output, metrics on standard error.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/simd_level.hpp"
#include "common/attempt_search.hpp"
#include "common/program_options.hpp"
#include "common/run_report.hpp"
#include "common/solution_report.hpp"
#include "common/stop_signal.hpp"
#include "crypto/blake3.hpp"

namespace korvane::solverprogram {
namespace {

constexpr std::string_view kProgram = "korvane-solver";

int Run(const std::vector<std::string>& args) {
  crypto::InitBlake3();
  const EnvironmentLookup environment = [](const char* name) { return std::getenv(name); };
  auto options = ParseProgramOptions(args, environment);
  // FailSetup never returns, so options, cipher and seed are dereferenced below only after they
  // succeeded.
  if (!options) FailSetup(kProgram, options.error().Text());
  if (options->help) {
    std::fputs(ProgramUsage().c_str(), stdout);
    // Help returns before the cipher or seed is read, so --help works without a deployment file or
    // SOL_SEED.
    return 0;
  }
  const auto cipher = LoadLayer1Cipher();
  if (!cipher) FailSetup(kProgram, cipher.error().Text());
  const auto seed = ReadSeed(environment);
  if (!seed) FailSetup(kProgram, seed.error().Text());

  SearchLimits limits;
  // The handler is installed only here, so a SIGTERM during setup still ends the process. From
  // this point on it only requests a stop.
  limits.stop = &StopOnTermination();
  const auto start = base::Clock::now();
  // The deadline counts from just before the search and not from program start, so setup time does
  // not count against the time-out.
  limits.deadline = start + std::chrono::milliseconds(options->timeout_ms);
  // A benchmark keeps going past solutions and is capped at kBenchmarkAttempts; any other run ends
  // at its first solution.
  limits.stop_at_solution = !options->benchmark;
  if (options->benchmark) limits.max_attempts = kBenchmarkAttempts;
  if (options->verbose) limits.progress = ProgressReporter(start);
  const SearchOutcome outcome = Search(*seed, limits);
  // Every path that reaches this point writes metrics, including a run with no solution and a
  // stopped search, before the exit status is decided.
  const std::string metrics = MetricsText(outcome, base::Clock::now() - start, *options,
                                          base::SimdLevelName(limits.level));
  std::fputs(metrics.c_str(), stderr);

  // A benchmark never writes a solution and exits with kNoSolution even when it found one. A
  // failed write also gives kNoSolution, not kSetupError.
  if (!outcome.solution || options->benchmark) return kNoSolution;
  return WriteSolution(*outcome.solution, **cipher) ? kSolutionWritten : kNoSolution;
}

}  // namespace
}  // namespace korvane::solverprogram

int main(int argc, char** argv) {
  // argv[0] is dropped because ParseProgramOptions takes the arguments without the program name.
  return korvane::solverprogram::Run(std::vector<std::string>(argv + 1, argv + argc));
}
