/*
 * Produces what a finished run reports: the setup-error exit, the key=value metrics block for
 * standard error, a progress line at most once a second, and the solution line on standard output.
 * WriteSolution passes the encryption and hex encoding to ReportedSolution; the other functions
 * only format and print.
 */
#include "common/run_report.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "common/solution_report.hpp"
#include "solver/validation.hpp"

namespace korvane::solverprogram {

void FailSetup(std::string_view program, const std::string& message) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(),
               message.c_str());
  std::exit(kSetupError);
}

std::string MetricsText(const SearchOutcome& outcome, base::Duration elapsed,
                        const ProgramOptions& options, std::string_view simd_level) {
  // elapsed_ms is truncated to whole milliseconds, while the rate uses fractional seconds. A zero
  // elapsed time gives a rate of 0 instead of a division by zero.
  const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double difficulty =
      outcome.solution ? solver::difficultyOfHash(outcome.solution->hash) : 0.0;
  // solution_found is false in a benchmark run even when a solution was seen, which matches a
  // benchmark printing no solution.
  return fmt::format(
      "attempts={}\nelapsed_ms={}\nattempts_per_second={:.2f}\nsolution_found={}\n"
      "difficulty={}\nfreivalds_passes={}\nfreivalds_failures={}\nsimd_level={}\n"
      "hugepages={}\n",
      outcome.attempts, elapsed_ms, seconds > 0 ? outcome.attempts / seconds : 0.0,
      outcome.solution && !options.benchmark, difficulty, outcome.freivalds_passes,
      outcome.freivalds_failures, simd_level, options.no_hugepages ? "disabled" : "unused");
}

std::function<void(uint64_t)> ProgressReporter(base::Clock::time_point start) {
  // The lambda owns its next-report time, so each returned reporter keeps its own schedule, and
  // the first line can come one second after start. The next time is set from now rather than from
  // next, so a long gap between calls does not cause a burst of lines.
  return [start, next = start + std::chrono::seconds(1)](uint64_t attempts) mutable {
    const auto now = base::Clock::now();
    if (now < next) return;
    next = now + std::chrono::seconds(1);
    const double seconds = std::chrono::duration<double>(now - start).count();
    std::fprintf(stderr, "progress: %llu attempts, %.1f attempts/s\n",
                 static_cast<unsigned long long>(attempts), attempts / seconds);
  };
}

bool WriteSolution(const Candidate& solution, const solver::Layer1Cipher& cipher) {
  const auto tensor = solver::TensorBytes(solution.c);
  const std::string line = ReportedSolution(solution.seed, tensor, cipher) + "\n";
  // Flushing here makes a write failure show in the result before the exit status is chosen.
  return std::fputs(line.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
}

}  // namespace korvane::solverprogram
