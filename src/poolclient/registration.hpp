#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "poolclient/wire_records.hpp"

namespace korvane::poolclient {

// Why a registration is made.
using RegistrationContext = std::string;
inline const RegistrationContext kStartupRegistration = "startup";
inline const RegistrationContext kCheckinRegistration = "checkin";

// What one RegisterWorker call found out. Credentials and epoch come from the
// answer's "data" object when it has one, else from its top level.
struct RegistrationResult {
  bool Success = false;  // accepted and an epoch is known
  std::shared_ptr<const WorkerRegistrationResponse> Data;  // the decoded answer, if any
  int64_t Epoch = 0;
  std::string TrainerPK;
  std::string TrainerPOP;
  std::string SignerPK;
  std::string SignerPOP;
  std::string ComputorPK;
  std::string SegmentVRHash;
  RegistrationContext Context;
  std::optional<base::Error> Error;
};

// RegisterWorker gives a result on every path, and beside it the error that
// ended the call. The two errors differ on purpose: result.Error describes
// the step ("registration request failed: ..."), while `error` is the cause
// as the failing step gave it.
struct RegistrationOutcome {
  RegistrationResult result;
  std::optional<base::Error> error;
};

struct EpochResult {
  int64_t Epoch = 0;
};

}  // namespace korvane::poolclient
