/*
 * Implements RunReplay. The run loads the layer-1 cipher first and then decides whether it is the
 * replaying run. A quiet run sleeps out its time-out and reports no solution. The replaying run
 * writes the recorded solution line to stdout and its status lines to stderr, then, when asked,
 * waits for the miner to stop it.
 */
#include "e2e/replay_run.hpp"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <thread>

#include "common/solution_report.hpp"
#include "crypto/blake3.hpp"
#include "crypto/hex.hpp"
#include "e2e/first_run.hpp"
#include "support/vectors.hpp"

namespace korvane::e2e {
namespace {

// These are the exit statuses: 0 means the solution line was written, 1 means there was none, and
// 2 means a setup failure through FailSetup.
constexpr int kSolutionWritten = 0;
constexpr int kNoSolution = 1;
constexpr int kSetupError = 2;
constexpr int kDefaultTimeoutMS = 30000;

[[noreturn]] void FailSetup(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, message.c_str());
  std::exit(kSetupError);
}

base::Bytes VectorSolution(const std::string& tier) {
  auto solution = crypto::DecodeHex(
      testing::VectorSolutionOfTier(tier)["solution_hex"].get<std::string>());
  // The hex must decode to exactly SolutionSize bytes, because the seed and tensor spans are cut
  // from it at fixed offsets.
  if (!solution || solution->size() != solver::SolutionSize) FailSetup("bad vector of " + tier);
  return *solution;
}

int TimeoutMS(const std::vector<std::string>& args) {
  // The bound keeps "--timeout" from being read without a value; a trailing flag falls back to the
  // default, and a non-numeric value gives 0, so there is no sleep.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--timeout") return std::atoi(args[i + 1].c_str());
  }
  return kDefaultTimeoutMS;
}

// A solver that finishes just as the stop comes: it ends only once the
// miner has begun stopping, with its solution reported.
void StopMinerIfAsked() {
  const char* stop = std::getenv("KORVANE_REPLAY_STOP_MINER");
  if (stop == nullptr || *stop == '\0') return;
  sigset_t termination;
  sigemptyset(&termination);
  sigaddset(&termination, SIGTERM);
  // SIGTERM is blocked before the parent is signalled, so the miner's answering SIGTERM stays
  // pending for sigtimedwait instead of ending this process with a signal status.
  sigprocmask(SIG_BLOCK, &termination, nullptr);
  if (::kill(::getppid(), SIGTERM) != 0) FailSetup("cannot signal the miner");
  const timespec limit{.tv_sec = kDefaultTimeoutMS / 1000, .tv_nsec = 0};
  // Waits up to 30 seconds; a time-out also returns, and RunReplay then ends with status 0.
  sigtimedwait(&termination, nullptr, &limit);
}

}  // namespace

int RunReplay(const std::vector<std::string>& args, const std::function<void()>& beforeReport) {
  crypto::InitBlake3();
  const auto cipher = solverprogram::LoadLayer1Cipher();
  if (!cipher) FailSetup(cipher.error().Text());
  const char* tier = std::getenv("KORVANE_REPLAY_TIER");
  // FirstRun is consulted only when a tier is named; a marker that already exists makes the run
  // quiet.
  if (tier == nullptr || !FirstRun("KORVANE_REPLAY_MARKER")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(TimeoutMS(args)));
    std::fputs("attempts=0\nsolution_found=false\n", stderr);
    return kNoSolution;
  }
  const base::Bytes solution = VectorSolution(tier);
  // The first SolSeedSize bytes are the seed; the next TensorCSize bytes are tensor C.
  const auto seed = std::span(solution).first<solver::SolSeedSize>();
  const auto tensor = std::span(solution).subspan<solver::SolSeedSize, solver::TensorCSize>();
  const std::string line = solverprogram::ReportedSolution(seed, tensor, **cipher) + "\n";
  if (beforeReport) beforeReport();
  std::fputs("attempts=1\nsolution_found=true\n", stderr);
  // The flush must succeed before the miner is signalled, so that the miner has the line before it
  // stops.
  const bool written = std::fputs(line.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  if (written) StopMinerIfAsked();
  return written ? kSolutionWritten : kNoSolution;
}

}  // namespace korvane::e2e
