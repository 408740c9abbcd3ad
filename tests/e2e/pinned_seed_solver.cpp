// e2e-pinned-seed-solver: stands in front of a real solver program (the one
// named at build time, korvane-solver-opencl, or KORVANE_PINNED_SOLVER) in
// an end-to-end test of a real search. The miner's seeds end in random nonces, so a search from one
// would take far too long to reach a pool share; the first run (the one that
// creates the file KORVANE_PINNED_MARKER) hands the solver the seed a few
// nonce steps before the recorded pool share's instead, and the solver finds
// that share by itself. Later runs pass the miner's seed on unchanged.
//
// The miner runs it from <miner folder>/solvers like any downloaded solver;
// the solver it starts lives elsewhere, so it is pointed at the deployment
// settings of that miner folder, where an installed solver finds them.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/deployment_settings.hpp"
#include "crypto/hex.hpp"
#include "e2e/first_run.hpp"
#include "solvers/common/vector_seeds.hpp"

namespace {

// Steps back from the share: the solver makes a few attempts before it.
constexpr uint64_t kStepsBeforeShare = 3;

void PinSeedToTheRecordedShare() {
  using namespace korvane;
  const auto share = solverprogram::VectorSeed(testing::VectorSolutionOfTier("pool_share"));
  const auto seed = solverprogram::SeedStepsBefore(share, kStepsBeforeShare);
  ::setenv("SOL_SEED", crypto::EncodeHex(seed).c_str(), 1);
}

void UseTheMinerFolderSettings() {
  if (std::getenv("KORVANE_DEPLOYMENT_FILE") != nullptr) return;
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return;
  const auto settings = self.parent_path().parent_path() / korvane::base::kDeploymentFileName;
  ::setenv("KORVANE_DEPLOYMENT_FILE", settings.c_str(), 1);
}

}  // namespace

int main(int, char** argv) {
  if (korvane::e2e::FirstRun("KORVANE_PINNED_MARKER")) PinSeedToTheRecordedShare();
  UseTheMinerFolderSettings();
  const char* target = std::getenv("KORVANE_PINNED_SOLVER");
  if (target == nullptr || *target == '\0') target = KORVANE_PINNED_SOLVER_TARGET;
  argv[0] = const_cast<char*>(target);
  ::execv(target, argv);
  std::fprintf(stderr, "e2e-pinned-seed-solver: cannot run %s: %s\n", target, std::strerror(errno));
  return 2;
}
