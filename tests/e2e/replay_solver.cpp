// e2e-replay-solver: a solver program for end-to-end tests that answers at
// once with a recorded solution instead of searching for one. It speaks the
// miner's solver contract like korvane-solver: it reads the layer-1 secret
// from the deployment settings the same way (KORVANE_DEPLOYMENT_FILE, else
// ../deployment.json beside its own folder) and reports the vector solution
// of the tier named by KORVANE_REPLAY_TIER with tensor C encrypted under that
// secret.
//
// Without KORVANE_REPLAY_TIER it is a quiet solver that finds nothing before
// its time-out. With KORVANE_REPLAY_MARKER set, only the run that creates
// that file replays and every later run is quiet, so a test sees exactly one
// solution.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "crypto/blake3.hpp"
#include "crypto/hex.hpp"
#include "e2e/first_run.hpp"
#include "solver/solution_report.hpp"
#include "support/vectors.hpp"

namespace korvane::e2e {
namespace {

constexpr int kSolutionWritten = 0;
constexpr int kNoSolution = 1;
constexpr int kSetupError = 2;
constexpr int kDefaultTimeoutMS = 30000;

[[noreturn]] void FailSetup(const std::string& message) {
  std::fprintf(stderr, "e2e-replay-solver: %s\n", message.c_str());
  std::exit(kSetupError);
}

base::Bytes VectorSolution(const std::string& tier) {
  auto solution = crypto::DecodeHex(
      testing::VectorSolutionOfTier(tier)["solution_hex"].get<std::string>());
  if (!solution || solution->size() != solver::SolutionSize) FailSetup("bad vector of " + tier);
  return *solution;
}

int TimeoutMS(const std::vector<std::string>& args) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--timeout") return std::atoi(args[i + 1].c_str());
  }
  return kDefaultTimeoutMS;
}

int Run(const std::vector<std::string>& args) {
  crypto::InitBlake3();
  const auto cipher = solverprogram::LoadLayer1Cipher();
  if (!cipher) FailSetup(cipher.error().Text());
  const char* tier = std::getenv("KORVANE_REPLAY_TIER");
  if (tier == nullptr || !FirstRun("KORVANE_REPLAY_MARKER")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(TimeoutMS(args)));
    std::fputs("attempts=0\nsolution_found=false\n", stderr);
    return kNoSolution;
  }
  const base::Bytes solution = VectorSolution(tier);
  const auto seed = std::span(solution).first<solver::SolSeedSize>();
  const auto tensor = std::span(solution).subspan<solver::SolSeedSize, solver::TensorCSize>();
  const std::string line = solverprogram::ReportedSolution(seed, tensor, **cipher) + "\n";
  std::fputs("attempts=1\nsolution_found=true\n", stderr);
  const bool written = std::fputs(line.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  return written ? kSolutionWritten : kNoSolution;
}

}  // namespace
}  // namespace korvane::e2e

int main(int argc, char** argv) {
  return korvane::e2e::Run(std::vector<std::string>(argv + 1, argv + argc));
}
