#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "workerpool/credential_provider.hpp"
#include "workerpool/solver_interface.hpp"
#include "workerpool/work.hpp"

namespace korvane::workerpool {

// Everything one start of continuous mining needs; read only once mining runs.
struct MiningConfig {
  std::shared_ptr<SolverInterface> Solver;
  // Static credentials, used only without a CredentialProvider.
  int64_t CurrentEpoch = 0;
  std::string TrainerPK;                   // Base58 signer public key
  std::string TrainerPOP;                  // Base58 signer proof of possession
  std::string MinerPK;                     // Base58 computor public key
  SolutionCallbackFunc SubmissionHandler;  // may be empty: solutions are only logged
  MetricsCallbackFunc MetricsHandler;      // may be empty
  ResultCallbackFunc ResultHandler;        // may be empty
  // Live epoch and credentials, read anew for every seed; may be null.
  std::shared_ptr<workerpool::CredentialProvider> CredentialProvider;
};

}  // namespace korvane::workerpool
