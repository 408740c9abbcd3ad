/*
 * Loads the layer-1 cipher from the deployment settings file and turns a found solution into the
 * hex line the miner reads. The file path comes from KORVANE_DEPLOYMENT_FILE when that is set.
 * Otherwise it is worked out from /proc/self/exe, which ties the fallback to Linux.
 */
#include "common/solution_report.hpp"

#include <cstdlib>
#include <filesystem>

#include "base/deployment_settings.hpp"
#include "crypto/hex.hpp"

namespace korvane::solverprogram {
namespace {

base::Result<std::filesystem::path> DeploymentFilePath() {
  if (const char* path = std::getenv("KORVANE_DEPLOYMENT_FILE")) return path;
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return base::Fail("cannot find this program's folder: " + error.message());
  // Two parent_path calls drop the file name and then its folder. For example,
  // /opt/miner/solvers/korvane-solver gives /opt/miner joined with base::kDeploymentFileName.
  return program.parent_path().parent_path() / base::kDeploymentFileName;
}

}  // namespace

base::Result<std::shared_ptr<const solver::Layer1Cipher>> LoadLayer1Cipher() {
  auto path = DeploymentFilePath();
  if (!path) return base::Fail(path.error());
  auto settings = base::LoadDeploymentSettings(path->string());
  if (!settings) {
    return base::Fail("failed to load deployment settings: " + settings.error().Text());
  }
  return solver::NewLayer1Cipher(*settings);
}

std::string ReportedSolution(std::span<const uint8_t, solver::SolSeedSize> seed,
                             std::span<const uint8_t, solver::TensorCSize> tensor,
                             const solver::Layer1Cipher& cipher) {
  const base::Bytes encrypted = cipher.encryptTensorC(tensor, seed);
  // The seed comes first in the clear and the ciphertext follows it, so a reader can split the
  // bytes at SolSeedSize.
  base::Bytes reported(seed.begin(), seed.end());
  reported.insert(reported.end(), encrypted.begin(), encrypted.end());
  return crypto::EncodeHex(reported);
}

}  // namespace korvane::solverprogram
