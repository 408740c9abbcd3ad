// korvane-solver: the project's own solver program. It speaks the miner's
// solver contract: seed in SOL_SEED, options on the command line, the
// solution as hex on standard output, metrics on standard error.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/simd_level.hpp"
#include "crypto/blake3.hpp"
#include "crypto/hex.hpp"
#include "solver/attempt_search.hpp"
#include "solver/program_options.hpp"
#include "solver/solution_report.hpp"
#include "solver/validation.hpp"

namespace korvane::solverprogram {
namespace {

// Exit codes: 0 when a solution was printed, 1 when none was printed (including benchmark runs and
// output failures), 2 on setup errors.
constexpr int kSolutionWritten = 0;
constexpr int kNoSolution = 1;
constexpr int kSetupError = 2;

std::atomic<bool> g_stop_requested = false;
// The handler only stores to this flag, which is usable from a signal handler only if lock-free;
// otherwise the build fails here.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void RequestStop(int) { g_stop_requested.store(true); }

// SIGTERM (the miner abandoning the run) and SIGINT end the search after the
// current attempt, so the metrics still get written.
void StopOnTermination() {
  struct sigaction action {};
  // The handler just raises the flag, and the search notices it through limits.stop.
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

[[noreturn]] void FailSetup(const std::string& message) {
  std::fprintf(stderr, "korvane-solver: %s\n", message.c_str());
  // Exits with code 2 at once, before any search or metrics.
  std::exit(kSetupError);
}

Seed ReadSeed() {
  const char* text = std::getenv("SOL_SEED");
  if (text == nullptr) FailSetup("SOL_SEED is not set");
  auto bytes = crypto::DecodeHex(text);
  // The seed must be exactly SolSeedSize bytes, that is, twice as many hex digits.
  if (!bytes || bytes->size() != solver::SolSeedSize) {
    FailSetup(fmt::format("SOL_SEED must be {} hex digits", 2 * solver::SolSeedSize));
  }
  Seed seed;
  std::copy(bytes->begin(), bytes->end(), seed.begin());
  return seed;
}

// One progress line a second; no "=" so that the miner does not read it as
// a metric.
std::function<void(uint64_t)> ProgressReporter(base::Clock::time_point start) {
  // The first line comes no earlier than one second after start, and next is reset from now, so a
  // late call never causes a burst of lines.
  return [start, next = start + std::chrono::seconds(1)](uint64_t attempts) mutable {
    const auto now = base::Clock::now();
    if (now < next) return;
    next = now + std::chrono::seconds(1);
    // At least one second has passed here, so the rate never divides by zero.
    const double seconds = std::chrono::duration<double>(now - start).count();
    std::fprintf(stderr, "progress: %llu attempts, %.1f attempts/s\n",
                 static_cast<unsigned long long>(attempts), attempts / seconds);
  };
}

void WriteMetrics(const SearchOutcome& outcome, base::Duration elapsed,
                  const ProgramOptions& options, base::SimdLevel level) {
  const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // Difficulty is reported as 0 when no solution was found.
  const double difficulty =
      outcome.solution ? solver::difficultyOfHash(outcome.solution->hash) : 0.0;
  // In benchmark mode solution_found is always false; the rate is 0 when no time elapsed, and
  // hugepages reads "disabled" or "unused".
  const std::string metrics = fmt::format(
      "attempts={}\nelapsed_ms={}\nattempts_per_second={:.2f}\nsolution_found={}\n"
      "difficulty={}\nfreivalds_passes={}\nfreivalds_failures={}\nsimd_level={}\n"
      "hugepages={}\n",
      outcome.attempts, elapsed_ms, seconds > 0 ? outcome.attempts / seconds : 0.0,
      outcome.solution && !options.benchmark, difficulty, outcome.freivalds_passes,
      outcome.freivalds_failures, base::SimdLevelName(level),
      options.no_hugepages ? "disabled" : "unused");
  std::fputs(metrics.c_str(), stderr);
}

int Run(const std::vector<std::string>& args) {
  crypto::InitBlake3();
  // Options may also come from environment variables through the getter passed here.
  auto options = ParseProgramOptions(args, [](const char* name) { return std::getenv(name); });
  if (!options) FailSetup(options.error().Text());
  // Help prints the usage and exits 0 before the cipher is loaded or the seed is read.
  if (options->help) {
    std::fputs(ProgramUsage().c_str(), stdout);
    return 0;
  }
  // The cipher and seed are checked before the signal handlers are installed and the clock starts,
  // so setup failures exit with code 2 without searching.
  const auto cipher = LoadLayer1Cipher();
  if (!cipher) FailSetup(cipher.error().Text());
  const Seed seed = ReadSeed();
  StopOnTermination();

  const auto start = base::Clock::now();
  SearchLimits limits;
  // The timeout counts from this start, which is also the base for the progress rate.
  limits.deadline = start + std::chrono::milliseconds(options->timeout_ms);
  limits.stop = &g_stop_requested;
  // Benchmarks run to kBenchmarkAttempts instead of stopping at the first solution.
  limits.stop_at_solution = !options->benchmark;
  if (options->benchmark) limits.max_attempts = kBenchmarkAttempts;
  if (options->verbose) limits.progress = ProgressReporter(start);
  const SearchOutcome outcome = Search(seed, limits);
  // Metrics are written after a timeout or stop signal too.
  WriteMetrics(outcome, base::Clock::now() - start, *options, limits.level);

  if (!outcome.solution || options->benchmark) return kNoSolution;
  const auto tensor = solver::TensorBytes(outcome.solution->c);
  const std::string line = ReportedSolution(outcome.solution->seed, tensor, **cipher) + "\n";
  // A failed write or flush to stdout turns a found solution into exit code 1.
  const bool written = std::fputs(line.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  return written ? kSolutionWritten : kNoSolution;
}

}  // namespace
}  // namespace korvane::solverprogram

int main(int argc, char** argv) {
  // argv[0] is dropped, so the options parser sees only the arguments.
  return korvane::solverprogram::Run(std::vector<std::string>(argv + 1, argv + argc));
}
