// What a solver prints on standard output after exiting 0. Whatever it is,
// reading it must not crash, and a solution is only ever found when it
// decrypts, validates and is encrypted for the pool.
#include <memory>
#include <string>

#include "base/deployment_settings.hpp"
#include "crypto/hex.hpp"
#include "crypto/pool_encryption.hpp"
#include "fuzz_support.hpp"
#include "solver/solver_output.hpp"

using namespace korvane;

namespace {

// Fixed secrets, so that a corpus entry made with them stays meaningful.
constexpr const char* kLayer1Secret =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
    "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f";
constexpr const char* kPoolSecret =
    "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff000102030405060708090a0b0c0d0e0f"
    "101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f";

const solver::SolverConfig& Config() {
  static const solver::SolverConfig config = [] {
    solver::SolverConfig made = solver::DefaultSolverConfig("solver");
    base::DeploymentSettings settings;
    settings.layer1_secret = kLayer1Secret;
    auto layer1 = solver::NewLayer1Cipher(settings);
    auto pool = crypto::NewPoolEncryption(std::make_shared<const crypto::PoolCryptoConfig>(
        crypto::PoolCryptoConfig{kPoolSecret, "fuzz-label-13"}));
    fuzz::Require(layer1.has_value() && pool.has_value(), "the fixed secrets are usable");
    made.Layer1 = *layer1;
    made.PoolEncryption = *pool;
    return made;
  }();
  return config;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceLogging();
  Config();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  solver::SolverResult result;
  result.Found = true;
  solver::TakeSolution(Config(), fuzz::AsText(data, size), result);
  if (result.Found) {
    fuzz::Require(!result.SolutionType.empty(), "a found solution has a tier");
    fuzz::Require(result.SolutionHex == crypto::EncodeHex(result.Solution),
                  "the hex form is the solution");
  } else {
    fuzz::Require(result.Solution.empty(), "no solution bytes without a solution");
  }
  return 0;
}
