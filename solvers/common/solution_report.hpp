#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/result.hpp"
#include "solver/constants.hpp"
#include "solver/layer1.hpp"

namespace korvane::solverprogram {

// The layer-1 cipher a solver program encrypts with, from the deployment
// settings named by KORVANE_DEPLOYMENT_FILE, else from deployment.json in
// the folder above the program's own (the miner folder, when the program is
// installed in its solvers/ subfolder).
base::Result<std::shared_ptr<const solver::Layer1Cipher>> LoadLayer1Cipher();

// A solution line as the miner reads it: hex of the seed in the clear, then
// tensor C under the layer-1 encryption.
std::string ReportedSolution(std::span<const uint8_t, solver::SolSeedSize> seed,
                             std::span<const uint8_t, solver::TensorCSize> tensor,
                             const solver::Layer1Cipher& cipher);

}  // namespace korvane::solverprogram
